# The platform run's startup script; every boot runs it from the top. The drivers are loaded as
# the firmware would dispatch them, the shim first. BiosConfigSyncDxe resets the machine when it
# applies the BMC's request. A boot that ends here unreset marks itself in VyrOvmfPass and resets
# once more, so the rhythm shows another boot; the boot that finds the mark runs the
# applications and powers off.
fs0:
load PlatformShimDxe.efi
load BmcPeiStatusDxe.efi
load BmcInventoryDxe.efi
dmpstore Setup -guid EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9
load BiosConfigSyncDxe.efi
dmpstore VyrOvmfPass -guid 3A7E1E44-55C2-4F0B-9D7A-2C5F0E6B9A01
if %lasterror% eq 0 then
  MemRuleCheck.efi
  IpmiPing.efi
  echo VYR-OVMF-DONE
  reset -s
endif
setvar VyrOvmfPass -guid 3A7E1E44-55C2-4F0B-9D7A-2C5F0E6B9A01 -nv -bs =01
echo VYR-OVMF-REBOOT
reset
