// The processor and DIMM records sent to the BMC (OEM NetFn 0x36 Cmd 0x0B, sub-commands 0x04
// and 0x05), built from the SMBIOS type 4, 7 and 17 records, the memory-map HOB and the
// memory-topology protocol.
#include "common/debug.h"
#include "common/hob_walk.h"
#include "common/ipmi_transport.h"
#include "common/memory.h"
#include "common/module_globals.h"
#include "common/pool.h"
#include "smbios_bmc/smbios_bmc.h"
#include "uefi/guids.h"

namespace {

// Builds processor and DIMM inventory records and sends each one to the BMC as its own IPMI
// request. SendProcessorData walks type-4 records and gives each populated socket the next three
// type-7 records from one shared cache walk, so cache records are used in order across processors.
// SendDimmData walks the node, channel and DIMM slots laid out in the memory-map HOB and takes one
// type-17 record per slot walked. Reads past a record's Length or the HOB's length give 0, and
// multi-byte fields are stored low byte first. Responses are only logged, and a failed send does
// not stop either walk.
constexpr UINTN kVersionBufferSize = 512;
constexpr UINTN kPartNumberBufferSize = 40;
// The version text fills Data[7] through Data[69] (7 + 63 − 1), so Data[70] keeps the zero from
// ZeroMem.
constexpr UINTN kVersionField = 7;
constexpr UINTN kVersionFieldChars = 63;
// The part number fills Data[10] through Data[28]; the 40-byte buffer holds 19 UCS-2 characters
// plus a terminator, which matches the field.
constexpr UINTN kPartNumberField = 10;
constexpr UINTN kPartNumberFieldChars = 19;

// The caller zeroes Response first, so a BMC that wrote nothing does not match, because
// kEnterprise[0] is nonzero.
BOOLEAN StartsWithEnterprise(const UINT8* Response) {
  return Response[0] == kEnterprise[0] && Response[1] == kEnterprise[1] &&
         Response[2] == kEnterprise[2];
}

// Stores low byte first, so 0x1234 gives At[0] = 0x34 and At[1] = 0x12.
VOID PutWord(UINT8* At, UINT16 Value) {
  At[0] = static_cast<UINT8>(Value);
  At[1] = static_cast<UINT8>(Value >> 8);
}

// Copies string Number of Record into Field as ASCII: at most MaxChars characters, the rest of
// the field stays zero. The string goes through a pool buffer of BufferSize bytes of UCS-2; a
// missing string, a failed lookup or a failed allocation leave the field empty.
VOID CopyRecordString(const SMBIOS_STRUCTURE* Record, UINT8 Number, UINTN BufferSize, UINT8* Field,
                      UINTN MaxChars) {
  // String number 0 means the record has no string, so the field stays all zero.
  if (Number == 0) {
    return;
  }
  CHAR16* Text = static_cast<CHAR16*>(AllocateZeroPool(BufferSize));
  if (Text == nullptr) {
    return;
  }
  if (!EFI_ERROR(GetSmbiosString(RecordStrings(Record), Number, Text, BufferSize))) {
    // Each UCS-2 character is cut to its low byte.
    for (UINTN Index = 0; Index < MaxChars && Text[Index] != 0; Index++) {
      Field[Index] = static_cast<UINT8>(Text[Index]);
    }
  }
  FreePool(Text);
}

// The memory-map HOB as bytes from its start; offsets beyond the HOB read 0.
struct MEMORY_MAP_HOB {
  const UINT8* Bytes;
  UINTN Length;
};
UINT8 HobByte(const MEMORY_MAP_HOB& Hob, UINTN Offset) {
  return Offset < Hob.Length ? Hob.Bytes[Offset] : 0;
}
// Low byte first; a word whose second byte lies past the HOB's end takes 0 as its high byte.
UINT16 HobWord(const MEMORY_MAP_HOB& Hob, UINTN Offset) {
  return static_cast<UINT16>(HobByte(Hob, Offset) | HobByte(Hob, Offset + 1) << 8);
}

} // namespace

EFI_STATUS SendProcessorData() {
  DebugPrint(DEBUG_INFO, "VyrSendSocketToBMC\n");
  EFI_SMBIOS_PROTOCOL* Smbios = nullptr;
  EFI_STATUS Status = BootServices->LocateProtocol(&gEfiSmbiosProtocolGuid, nullptr,
                                                   reinterpret_cast<VOID**>(&Smbios));
  if (EFI_ERROR(Status) || Smbios == nullptr) {
    return EFI_LOAD_ERROR;
  }
  SMBIOS_WALK Processors;
  SMBIOS_WALK Caches; // shared by all processors: each takes the next three cache records
  StartSmbiosWalk(&Processors, SMBIOS_TYPE_PROCESSOR_INFORMATION);
  StartSmbiosWalk(&Caches, SMBIOS_TYPE_CACHE_INFORMATION);

  UINT8 ProcessorNumber = 0;
  UINTN Populated = 0;
  // The limit counts populated sockets, including one later skipped for a missing third cache
  // record, while ProcessorNumber counts only processors that reached a send.
  for (const SMBIOS_STRUCTURE* Record = NextSmbiosRecord(Smbios, &Processors);
       Record != nullptr && Populated < kMaxPopulatedSockets;
       Record = NextSmbiosRecord(Smbios, &Processors)) {
    if ((RecordByte(Record, SMBIOS_TYPE4_STATUS) & 0x40) == 0) {
      continue; // socket not populated
    }
    Populated++;
    UINT8 Data[kProcessorRecordSize];
    ZeroMem(Data, sizeof(Data));
    CopyMem(Data, kEnterprise, sizeof(kEnterprise));
    Data[3] = OEM_SUB_PROCESSOR;
    Data[5] = ProcessorNumber;
    CopyRecordString(Record, RecordByte(Record, SMBIOS_TYPE4_PROCESSOR_VERSION), kVersionBufferSize,
                     &Data[kVersionField], kVersionFieldChars);
    Data[71] = 1;
    Data[72] = 2;
    PutWord(&Data[73], RecordWord(Record, SMBIOS_TYPE4_CHARACTERISTICS));
    PutWord(&Data[75], RecordWord(Record, SMBIOS_TYPE4_CURRENT_SPEED));
    const SMBIOS_STRUCTURE* Cache[3];
    // Cache sizes go to Data[77], Data[79] and Data[81]. If the first or second cache record is
    // missing, the function returns success and sends neither this processor nor any later one. A
    // missing third record writes 0 here because RecordWord returns 0 for null.
    for (UINTN Index = 0; Index < 3; Index++) {
      Cache[Index] = NextSmbiosRecord(Smbios, &Caches);
      if (Cache[Index] == nullptr && Index < 2) {
        return EFI_SUCCESS;
      }
      PutWord(&Data[77 + 2 * Index], RecordWord(Cache[Index], SMBIOS_TYPE7_MAXIMUM_CACHE_SIZE));
    }
    if (Cache[2] == nullptr) {
      continue; // a processor without its third cache record is not sent
    }
    Data[83] = RecordByte(Record, SMBIOS_TYPE4_CORE_COUNT);
    Data[84] = RecordByte(Record, SMBIOS_TYPE4_CORE_ENABLED);
    Data[85] = RecordByte(Record, SMBIOS_TYPE4_THREAD_COUNT);

    // The transport is looked up for each record; if it is missing, the function returns that
    // status and the processors already sent stay sent.
    EFI_IPMI_TRANSPORT* Transport = LocateIpmiTransport(&Status);
    if (Transport == nullptr) {
      DebugPrint(DEBUG_INFO, "Locate IpmiTransportProtocol Fail,Status=%r\n", Status);
      return Status;
    }
    UINT8 Response[4];
    // The response size is reset before every send, because the transport may shrink it.
    UINT8 ResponseSize = sizeof(Response);
    ZeroMem(Response, sizeof(Response));
    Status = Transport->SendIpmiCommand(Transport, IPMI_NETFN_OEM, 0, OEM_CMD_INVENTORY, Data,
                                        sizeof(Data), Response, &ResponseSize);
    DebugPrint(DEBUG_ALL,
               " VYR send processor data  to BMC:%r. Reponse date from BMC: date[0]: %x, "
               "date[1]: %x, date[2]: %x, data[3]:%x\n",
               Status, Response[0], Response[1], Response[2], Response[3]);
    if (EFI_ERROR(Status)) {
      DebugPrint(DEBUG_ALL, "VYR Send processor data to BMC fail!!");
    }
    if (StartsWithEnterprise(Response)) {
      DebugPrint(DEBUG_ALL, "VYR send processor data to BMC response data is correct!!\n");
    }
    // Advances only after a send attempt, so the sent processors are numbered 0 and then 1.
    ProcessorNumber++;
  }
  return EFI_SUCCESS;
}

EFI_STATUS SendDimmData() {
  const EFI_HOB_GUID_TYPE* GuidHob = GetFirstGuidHob(HobList, &gMemoryMapHobGuid);
  if (GuidHob == nullptr) {
    return EFI_NOT_FOUND;
  }
  // HOB offsets are counted from the start of the GUID HOB header, and the length comes from that
  // header.
  const MEMORY_MAP_HOB Hob = {reinterpret_cast<const UINT8*>(GuidHob), GuidHob->Header.HobLength};
  // Without the SMBIOS protocol the type-17 walk finds nothing and no slot is reported.
  EFI_SMBIOS_PROTOCOL* Smbios = nullptr;
  BootServices->LocateProtocol(&gEfiSmbiosProtocolGuid, nullptr, reinterpret_cast<VOID**>(&Smbios));
  UINT8* Topology = nullptr;
  EFI_STATUS Status = BootServices->LocateProtocol(&gMemoryTopologyProtocolGuid, nullptr,
                                                   reinterpret_cast<VOID**>(&Topology));
  if (EFI_ERROR(Status) || Topology == nullptr) {
    return EFI_LOAD_ERROR;
  }
  const UINTN Sockets = Topology[kTopologySockets];
  const UINTN DimmsPerChannel = Topology[kTopologyDimmsPerChannel];
  DebugPrint(DEBUG_INFO, "maxSoc:%x, maxNode:%x , dimmsperchannel:%x\n", Topology[kTopologySockets],
             Topology[kTopologyNodes], Topology[kTopologyDimmsPerChannel]);
  // The HOB describes three DIMMs per channel; a larger count from the topology would read the
  // next channel's bytes as DIMMs, so only three are walked.
  const UINTN Dimms = DimmsPerChannel < kHobDimmsPerChannel ? DimmsPerChannel : kHobDimmsPerChannel;
  const BOOLEAN EvenNodesOnly = HobByte(Hob, kHobEvenNodesOnly) == 1;
  // Any nonzero HOB byte becomes 1, so Data[44] is always 0 or 1.
  const UINT8 GlobalByte44 = HobByte(Hob, kHobGlobalByte44) != 0 ? 1 : 0;

  SMBIOS_WALK Devices;
  StartSmbiosWalk(&Devices, SMBIOS_TYPE_MEMORY_DEVICE);
  // Each socket has two nodes, so node 3 is the odd node of socket 1.
  for (UINTN Node = 0; Node < 2 * Sockets; Node++) {
    if (EvenNodesOnly && (Node & 1) != 0) {
      continue;
    }
    const UINTN NodeBlock = kHobNodeStride * Node;
    const UINTN Socket = Node / 2;
    // Layout 2: the socket's two nodes own two of its four channels each.
    const BOOLEAN TwoChannelsPerNode = HobByte(Hob, NodeBlock + kHobChannelLayout) == 2;
    // With layout 2, the even node reports channels 0–1 and the odd node reports channels 2–3 from
    // its own HOB channels 0–1. For example, node 1 with channel 3 reads HOB channel 1, at
    // NodeBlock + kHobChannelStride.
    for (UINTN Channel = 0; Channel < 4; Channel++) {
      UINTN HobChannel = Channel;
      if (TwoChannelsPerNode) {
        if ((Node & 1) == 0 && Channel >= 2) {
          continue;
        }
        if ((Node & 1) != 0) {
          if (Channel < 2) {
            continue;
          }
          HobChannel = Channel - 2;
        }
      }
      const UINTN ChannelBlock = NodeBlock + kHobChannelStride * HobChannel;
      for (UINTN Dimm = 0; Dimm < Dimms; Dimm++) {
        const UINTN DimmEntry = ChannelBlock + kHobDimmStride * Dimm;
        // A slot counts as present only when its node, channel and DIMM enable bytes are all
        // nonzero.
        const BOOLEAN Present = HobByte(Hob, NodeBlock + kHobNodeEnabled) != 0 &&
                                HobByte(Hob, ChannelBlock + kHobChannelEnabled) != 0 &&
                                HobByte(Hob, DimmEntry + kHobDimmPresent) != 0;
        // One type-17 record per slot walked, present or not, so records and slots stay paired;
        // slots past the last record have none and are not reported.
        const SMBIOS_STRUCTURE* Device = NextSmbiosRecord(Smbios, &Devices);
        if (Device == nullptr) {
          continue;
        }
        UINT8 Data[kDimmRecordSize];
        ZeroMem(Data, sizeof(Data));
        CopyMem(Data, kEnterprise, sizeof(kEnterprise));
        Data[3] = OEM_SUB_DIMM;
        Data[5] = static_cast<UINT8>(Socket);
        // The slot index uses the logical Channel rather than HobChannel. For example, socket 1,
        // channel 2, DIMM 1 gives (4 + 2) × 3 + 1 = 19.
        Data[6] = static_cast<UINT8>((Socket * 4 + Channel) * 3 + Dimm);
        Data[7] = static_cast<UINT8>(Channel);
        Data[8] = static_cast<UINT8>(Dimm);
        Data[9] = 1;
        CopyRecordString(Device, RecordByte(Device, SMBIOS_TYPE17_PART_NUMBER),
                         kPartNumberBufferSize, &Data[kPartNumberField], kPartNumberFieldChars);
        Data[30] = RecordByte(Device, SMBIOS_TYPE17_MEMORY_TYPE);
        Data[31] = HobByte(Hob, NodeBlock + kHobNodeByte31);
        Data[32] = RecordByte(Device, SMBIOS_TYPE17_ATTRIBUTES);
        Data[33] = HobByte(Hob, NodeBlock + kHobNodeByte33);
        // Data[33] falls back to 9 only when the main HOB byte is 0 and the alternate byte is
        // nonzero.
        if (Data[33] == 0 && HobByte(Hob, NodeBlock + kHobNodeByte33Alt) != 0) {
          Data[33] = 9;
        }
        PutWord(&Data[34], HobWord(Hob, DimmEntry + kHobDimmWord));
        UINT32 Size = RecordWord(Device, SMBIOS_TYPE17_SIZE);
        // A Size of 0x7FFF means the real size is in the Extended Size dword.
        if (Size == 0x7FFF) {
          Size = RecordDword(Device, SMBIOS_TYPE17_EXTENDED_SIZE);
        }
        // The 32-bit size is split into two words; for example, 0x00012000 gives 0x2000 at
        // Data[36] and 0x0001 at Data[38].
        PutWord(&Data[36], static_cast<UINT16>(Size));
        PutWord(&Data[38], static_cast<UINT16>(Size >> 16));
        PutWord(&Data[40], RecordWord(Device, SMBIOS_TYPE17_CONFIGURED_SPEED));
        PutWord(&Data[42], RecordWord(Device, SMBIOS_TYPE17_SPEED));
        Data[44] = GlobalByte44;

        // The transport is looked up before the presence check, so a missing transport ends the
        // walk even on an absent slot.
        EFI_IPMI_TRANSPORT* Transport = LocateIpmiTransport(&Status);
        if (Transport == nullptr) {
          DebugPrint(DEBUG_INFO, "Locate IpmiTransportProtocol Fail,Status=%r\n", Status);
          return Status;
        }
        // An absent slot still used its type-17 record above, which keeps the following records
        // paired with their slots.
        if (!Present) {
          continue;
        }
        UINT8 Response[4];
        UINT8 ResponseSize = sizeof(Response);
        ZeroMem(Response, sizeof(Response));
        Status = Transport->SendIpmiCommand(Transport, IPMI_NETFN_OEM, 0, OEM_CMD_INVENTORY, Data,
                                            sizeof(Data), Response, &ResponseSize);
        DebugPrint(DEBUG_ALL,
                   " VYR send DIMM Package data  to BMC:%r. Reponse date from BMC: date[0]: %x, "
                   "date[1]: %x, date[2]: %x\n",
                   Status, Response[0], Response[1], Response[2]);
        if (EFI_ERROR(Status)) {
          DebugPrint(DEBUG_ALL, "VYR Send processor data to BMC fail!!");
        }
        if (StartsWithEnterprise(Response)) {
          DebugPrint(DEBUG_ALL, "VYR send dimm data to BMC response data is correct!!\n");
        }
      }
    }
  }
  // Returns success even when individual sends failed, because those failures are only logged.
  return EFI_SUCCESS;
}
