# shellcheck shell=bash disable=SC2034,SC2154  # the variables are run-vm.sh's
# 32-bit ARM guests for run-vm.sh (--arch arm), sourced by it: Debian's armhf kernel
# (linux-image-armmp) and busybox, which run-vm.sh fetches into its cache, under
# qemu-system-arm, on a board for each driver:
#   clcd    an ARM PL111 CLCD with the kernel's built-in framebuffer driver (amba-clcd):
#           -M vexpress-a9's core tile one at 640x480 and 1024x768, -M vexpress-a15's
#           motherboard one at 800x600. The board's device tree routes the controller to
#           an HDMI transmitter the driver cannot use; arm_dtb points it at a panel-dpi
#           panel of the mode asked for instead. The driver chooses the depth from the
#           tree's max-memory-bandwidth and the pixel clock: 16 bits at 640x480 and 32 at
#           1024x768 (bandwidths set here), 8 at 800x600 (the a15 tree's own 54 MB/s).
#   none    -M vexpress-a9 with the board's own tree: no framebuffer.
#   virtio  -M virt with virtio-gpu-device (virtio-mmio), DRM only: fbdev emulation off.
# Needs the armhf architecture in dpkg (dpkg --add-architecture armhf; apt-get update).

# The driver's settings for the boards (after run-vm.sh's own for x86): machine, devices,
# modules, no_fbdev, control_tty.
arm_driver() {
  case $driver in
    clcd)
      case ${width}x${height}x${depth} in
        640x480x16 | 1024x768x32) machine=vexpress-a9 ;;
        800x600x8) machine=vexpress-a15 ;;
        *) die "clcd modes: 640x480x16, 1024x768x32 (vexpress-a9), 800x600x8 (vexpress-a15)" ;;
      esac
      devices=() modules="" no_fbdev="" control_tty=/dev/ttyAMA1
      command -v dtc >/dev/null || skip "dtc is not installed (device-tree-compiler)"
      ;;
    virtio)
      [ "$depth" = 32 ] || die "virtio-gpu gives 32 bits a pixel only"
      machine=virt control_tty=/dev/ttyS0 no_fbdev=1 modules="virtio_mmio virtio-gpu"
      devices=(-global virtio-mmio.force-legacy=false
        -device "virtio-gpu-device,edid=on,xres=$width,yres=$height")
      ;;
    none) machine=vexpress-a9 devices=() modules="" control_tty=/dev/ttyAMA1 ;;
    *) die "arm runs take clcd, virtio or none" ;;
  esac
}

# The modules the base image holds for the boards.
arm_modules="virtio_mmio virtio-gpu"

# The board's own device tree.
arm_board_dtb() {
  case $machine in
    vexpress-a15) echo "$root/usr/lib/linux-image-$kver/vexpress-v2p-ca15-tc1.dtb" ;;
    *) echo "$root/usr/lib/linux-image-$kver/vexpress-v2p-ca9.dtb" ;;
  esac
}

# The board's device tree with its CLCD driving a panel-dpi panel of width x height (VESA
# timings at 60 Hz) into $1. The driver takes bandwidth / pixel clock bytes a pixel, rounded
# down to a depth it has.
arm_dtb() {
  local out=$1 clock hfp hsync hbp vfp vsync vbp bandwidth=""
  case ${width}x${height} in
    # 25.175 MHz at 2 bytes a pixel is within the tree's 95 MB/s; 16 bits it is.
    640x480) clock=25175000 hfp=16 hsync=96 hbp=48 vfp=10 vsync=2 vbp=33 bandwidth=95000000 ;;
    # 65 MHz at 4 bytes a pixel needs 260 MB/s.
    1024x768) clock=65000000 hfp=24 hsync=136 hbp=160 vfp=3 vsync=6 vbp=29 bandwidth=300000000 ;;
    # 40 MHz: the a15 tree's 54 MB/s holds 1 byte a pixel, not 2; 8 bits it is.
    800x600) clock=40000000 hfp=40 hsync=128 hbp=88 vfp=1 vsync=4 vbp=23 ;;
  esac
  local clcd=/clcd@10020000
  [ "$machine" != vexpress-a15 ] ||
    clcd=/bus@8000000/motherboard-bus@8000000/iofpga-bus@300000000/clcd@1f0000
  local ep=$clcd/port/endpoint
  {
    dtc -I dtb -O dts -q "$(arm_board_dtb)"
    cat <<DTS
/ {
	fbdash-panel {
		compatible = "panel-dpi";
		port {
			fbdash_panel_in: endpoint {
				remote-endpoint = <&{$ep}>;
			};
		};
		panel-timing {
			clock-frequency = <$clock>;
			hactive = <$width>;
			vactive = <$height>;
			hfront-porch = <$hfp>;
			hsync-len = <$hsync>;
			hback-porch = <$hbp>;
			vfront-porch = <$vfp>;
			vsync-len = <$vsync>;
			vback-porch = <$vbp>;
		};
	};
};
&{$ep} {
	remote-endpoint = <&fbdash_panel_in>;
};
DTS
    [ -z "$bandwidth" ] || printf '&{%s} {\n\tmax-memory-bandwidth = <%s>;\n};\n' "$clcd" "$bandwidth"
  } | dtc -I dts -O dtb -q -o "$out" - || die "cannot patch the $machine device tree"
}

# Boots the guest in the background (qemu_pid is set by the caller from $!).
arm_boot() {
  local board=(-machine "$machine")
  # The armmp kernel has no LPAE: virt keeps its PCI windows below 4 GiB.
  [ "$machine" != virt ] || board=(-machine "virt,highmem=off")
  if [ "$machine" = virt ]; then
    # virt has one UART, the console; the control port is a PCI 16550.
    board+=(-cpu cortex-a15 -chardev "pipe,id=ctl,path=$work/ctl" -device "pci-serial,chardev=ctl")
  else
    # With driver none the board's own tree: the CLCD's driver finds no panel.
    local dtb
    dtb=$(arm_board_dtb)
    if [ "$driver" = clcd ]; then
      arm_dtb "$work/board.dtb"
      dtb=$work/board.dtb
    fi
    board+=(-dtb "$dtb" -chardev "pipe,id=ctl,path=$work/ctl")
  fi
  local serial=(-chardev "file,id=con,path=$out/console.log" -serial chardev:con)
  [ "$machine" = virt ] || serial+=(-serial chardev:ctl)
  qemu-system-arm -nodefaults -no-user-config "${board[@]}" -accel tcg -m 256 -smp 1 \
    "${devices[@]}" -display none -no-reboot \
    -kernel "$vmlinuz" -initrd "$work/initrd" -append "$cmdline" "${serial[@]}" \
    -chardev "pipe,id=qmp,path=$work/qmp" -mon chardev=qmp,mode=control \
    >"$work/qemu.log" 2>&1 &
}
