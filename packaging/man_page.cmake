# Makes one program's man page from the shared template, the program's parts and the
# options' entries (fbdash-manopts --roff):
#   cmake -DTEMPLATE=fbdash.1.in -DPARTS=<program>.1.cmake -DOPTIONS=options.roff
#         -DPROGRAM=<program> -DVERSION=<version> -DOUTPUT=<program>.1 -P man_page.cmake
include("${PARTS}")
file(READ "${OPTIONS}" MAN_OPTIONS)
string(REGEX REPLACE "\n$" "" MAN_OPTIONS "${MAN_OPTIONS}")
string(TOUPPER "${PROGRAM}" PROGRAM_UPPER)
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
