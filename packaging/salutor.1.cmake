# salutor's parts of its man page, which packaging/fbdash.1.in holds with what the two
# programs share. Roff, filled in where the template names them.
set(MAN_SUMMARY [=[greeting with the date and time drawn straight onto the Linux framebuffer]=])
set(MAN_OTHER glancer)
# What the program shows, in "the console's text stays off the ...".
set(MAN_SHOWN greeting)
# The DESCRIPTION's first paragraph.
set(MAN_INTRO [=[
.B salutor
draws a greeting with the local date and time and the time since boot on a Linux
framebuffer device, without X, Wayland or a terminal, and redraws it once a second until
it is stopped. Above it stands a three\-row header (kernel, host name, release, machine
and distribution with the UTC time; the output of
.BR uptime (1)
with the local time; a rule).]=])
# A cell's size at 24 points, after "no font file is read at run time."
set(MAN_CELLS [=[
At 24 points a cell is 13 by 24 pixels, so a 1920 by 1080 screen holds 147 by 45 cells.]=])
# After "... (at least 1): 24 points": the sizes on larger screens and on small ones.
set(MAN_SIZES [=[
up to 1920 by 1080, 48 on 2560 by 1440 and 72 on 3840 by 2160. On a small screen it
goes down to 8 points; below that
the layout gives way rather than being cut.
Where the three lines cannot show whole inside the frame (a 128 by 32 or 128 by 64 OLED,
a 160 by 80 TFT), a compact layout without the frame shows the greeting, the time and the
uptime, each in the longest form that fits, at the largest size (8 points at the least) at
which 16 by 3 cells fit; the system header is then left out.]=])
# The FILES entry of what the program reads.
set(MAN_READS [=[
.I /proc/uptime
The time since boot.]=])
