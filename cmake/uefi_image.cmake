# Placeholder until the firmware toolchain lands: vyr_firmware_image(NAME TYPE t SOURCES ...)
function(vyr_firmware_image NAME)
endfunction()
