# glancer's parts of its man page, which packaging/fbdash.1.in holds with what the two
# programs share. Roff, filled in where the template names them.
set(MAN_SUMMARY [=[system dashboard drawn straight onto the Linux framebuffer]=])
set(MAN_OTHER salutor)
# What the program shows, in "the console's text stays off the ...".
set(MAN_SHOWN dashboard)
# The DESCRIPTION's first paragraph.
set(MAN_INTRO [=[
.B glancer
draws a live text dashboard of the machine on a Linux framebuffer device, without X,
Wayland or a terminal, and redraws it once a second until it is stopped.
.PP
Below a three\-row header (kernel, host name, release, machine and distribution with the
UTC time; the output of
.BR uptime (1)
with the local time; a rule) a thin frame holds the host name, the time since boot, the
CPU load with a description of the processor, the memory use and the use of the largest
real file system, each with a percentage and a 50\-cell meter.]=])
# A cell's size at 24 points, after "no font file is read at run time."
set(MAN_CELLS [=[
At 24 points a cell is 13 by 27 pixels, so a 1920 by 1080 screen holds 147 by 40 cells.]=])
# After "... (at least 1): 24 points": the sizes on larger screens and on small ones.
set(MAN_SIZES [=[
up to 1920 by 1080, 47 on 2560 by 1440 and 70 on 3840 by 2160 (there the width
decides). On a small screen it goes down to 8 points; below that
the layout gives way rather than being cut, and each reading shows its label, percentage and meter together or not at all, its description giving way first.
Where even that cannot show the host, the uptime and all three readings (a 128 by 32 or
128 by 64 OLED, a 160 by 80 TFT), a compact layout without the frame shows them as
"CPU  58%" rows with short meters, the descriptions as rows allow, at the largest size
(8 points at the least) at which 20 by 4 cells fit; the system header is then left out.]=])
# The FILES entry of what the program reads.
set(MAN_READS [=[
.IR /proc ", " /sys
Where the statistics and the description of the processor are read.]=])
