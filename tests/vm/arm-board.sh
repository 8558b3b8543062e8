# shellcheck shell=bash disable=SC2034,SC2154  # the variables are run-vm.sh's
# 32-bit ARM guests for run-vm.sh (--arch arm), sourced by it: Debian's armhf kernel
# (linux-image-armmp) and busybox, which run-vm.sh fetches into its cache, under
# qemu-system-arm on one of two boards:
#   clcd    -M vexpress-a9, the core tile's ARM PL111 CLCD with the kernel's built-in
#           framebuffer driver (amba-clcd). The board's device tree routes the controller
#           to an HDMI transmitter the driver cannot use; arm_dtb points it at a panel-dpi
#           panel of the mode asked for instead, and sets the memory bandwidth from which
#           the driver chooses the depth (16 bits at 640x480, 32 at 1024x768).
#   none    -M vexpress-a9 with the board's own tree: no framebuffer.
#   virtio  -M virt with virtio-gpu-device (virtio-mmio), DRM only: fbdev emulation off.
# Needs the armhf architecture in dpkg (dpkg --add-architecture armhf; apt-get update).

# The driver's settings for the boards (after run-vm.sh's own for x86): machine, devices,
# modules, no_fbdev, control_tty.
arm_driver() {
  case $driver in
    clcd)
      case ${width}x${height}x${depth} in
        640x480x16 | 1024x768x32) ;;
        *) die "clcd modes: 640x480x16, 1024x768x32" ;;
      esac
      machine=vexpress-a9 devices=() modules="" no_fbdev="" control_tty=/dev/ttyAMA1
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

# The board's device tree with the core tile's CLCD driving a panel-dpi panel of
# width x height (VESA timings at 60 Hz) into $1.
arm_dtb() {
  local out=$1 clock hfp hsync hbp vfp vsync vbp bandwidth
  case ${width}x${height} in
    # 25.175 MHz at 2 bytes a pixel is within the tree's 95 MB/s; 16 bits it is.
    640x480) clock=25175000 hfp=16 hsync=96 hbp=48 vfp=10 vsync=2 vbp=33 bandwidth=95000000 ;;
    # 65 MHz at 4 bytes a pixel needs 260 MB/s.
    1024x768) clock=65000000 hfp=24 hsync=136 hbp=160 vfp=3 vsync=6 vbp=29 bandwidth=300000000 ;;
  esac
  local ep=/clcd@10020000/port/endpoint
  {
    dtc -I dtb -O dts -q "$root/usr/lib/linux-image-$kver/vexpress-v2p-ca9.dtb"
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
&{/clcd@10020000} {
	max-memory-bandwidth = <$bandwidth>;
};
&{$ep} {
	remote-endpoint = <&fbdash_panel_in>;
};
DTS
  } | dtc -I dts -O dtb -q -o "$out" - || die "cannot patch the vexpress-a9 device tree"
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
    local dtb=$root/usr/lib/linux-image-$kver/vexpress-v2p-ca9.dtb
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
