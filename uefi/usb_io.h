// The USB I/O protocol members that read a device's descriptors and strings.
#pragma once

#include "uefi/base.h"

#pragma pack(push, 1)
struct EFI_USB_DEVICE_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT16 BcdUSB;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
  UINT8 MaxPacketSize0;
  UINT16 IdVendor;
  UINT16 IdProduct;
  UINT16 BcdDevice;
  UINT8 StrManufacturer;
  UINT8 StrProduct;
  UINT8 StrSerialNumber;
  UINT8 NumConfigurations;
};
#pragma pack(pop)
static_assert(sizeof(EFI_USB_DEVICE_DESCRIPTOR) == 18, "USB device descriptor is 18 bytes");
static_assert(offsetof(EFI_USB_DEVICE_DESCRIPTOR, StrProduct) == 15, "iProduct");

struct EFI_USB_IO_PROTOCOL {
  VOID* UsbControlTransfer;
  VOID* UsbBulkTransfer;
  VOID* UsbAsyncInterruptTransfer;
  VOID* UsbSyncInterruptTransfer;
  VOID* UsbIsochronousTransfer;
  VOID* UsbAsyncIsochronousTransfer;
  EFI_STATUS(EFIAPI* UsbGetDeviceDescriptor)
  (EFI_USB_IO_PROTOCOL* This, EFI_USB_DEVICE_DESCRIPTOR* DeviceDescriptor);
  VOID* UsbGetConfigDescriptor;
  VOID* UsbGetInterfaceDescriptor;
  VOID* UsbGetEndpointDescriptor;
  // The string comes in pool memory that the caller frees.
  EFI_STATUS(EFIAPI* UsbGetStringDescriptor)
  (EFI_USB_IO_PROTOCOL* This, UINT16 LangID, UINT8 StringID, CHAR16** String);
  // The table belongs to the bus driver; TableSize is its size in bytes.
  EFI_STATUS(EFIAPI* UsbGetSupportedLanguages)
  (EFI_USB_IO_PROTOCOL* This, UINT16** LangIDTable, UINT16* TableSize);
  VOID* UsbPortReset;
};
#if VYR_X64
static_assert(offsetof(EFI_USB_IO_PROTOCOL, UsbGetDeviceDescriptor) == 48, "GetDeviceDescriptor");
static_assert(offsetof(EFI_USB_IO_PROTOCOL, UsbGetStringDescriptor) == 80, "GetStringDescriptor");
#endif
