#pragma once
// PCI configuration access for I/O board drivers, over the platform's PCI kernel driver
// ("/dev/vexapci3") reached through the driver port. Set-up code loads the module and opens
// the device once; drivers then find boards, read and write configuration space and map
// physical windows from any thread (each call is one or two independent driver requests).
#include <cstddef>
#include <cstdint>

extern "C" {

// The board record drivers fill in and pass by address (a layout shared with driver code).
typedef struct {
  uint16_t vendorId;   // in
  uint16_t deviceId;   // in
  uint8_t instance;    // in: which of the boards with these identifiers, 0 for the first
  uint8_t irqLine;     // out: configuration register 0x3C
  uint8_t barNumber;   // in: the base address register to read
  uint8_t pad;
  uint32_t handle;     // out: driver handle of the board, 0 when not found
  uint32_t ioFlag;     // out: 0 when the base address register describes memory
  uint32_t ioBase;     // out: I/O base, bits 0 and 1 cleared
  uint32_t memBase;    // out: memory base, bits 0 to 3 cleared
} pci_board_struct;

// Driver request codes; every record field is 32-bit.
enum : unsigned long {
  ZQPCI_FIND_BOARD = 0xC0106F01UL,
  ZQPCI_READ_CONFIG = 0x80106F02UL,
  ZQPCI_WRITE_CONFIG = 0x40106F03UL,
  ZQPCI_RELEASE_BUFFER = 0x80086F05UL,
  ZQPCI_ATTACH = 0x41106F06UL,
  ZQPCI_DETACH = 0x40046F07UL,
  ZQPCI_MASK_ACK = 0x40046F09UL,
  ZQPCI_UNMASK = 0x40046F0AUL,
  ZQPCI_SYMBOL = 0xC2046F0BUL,
  ZQPCI_BOARD_SLOT = 0xC0086F0EUL,
  ZQPCI_BAR = 0xC00C6F10UL,
  ZQPCI_ALLOC_BUFFER = 0xC0146F12UL,
};

typedef struct { uint32_t vendor, device, instance, handle; } ZqPciFindRequest;
typedef struct { uint32_t handle, offset, width, value; } ZqPciConfigRequest;
typedef struct { uint32_t handle; int32_t slot; } ZqPciSlotRequest;
typedef struct { uint32_t handle, number, value; } ZqPciBarRequest;
// Symbol and routine addresses are opaque 32-bit tokens of the driver.
typedef struct { char symbol[256]; char module[256]; uint32_t address; } ZqPciSymbolRequest;
typedef struct { uint32_t handle, routine, argument; char symbol[256]; uint32_t id; } ZqPciAttachRequest;
typedef struct { uint32_t id; } ZqPciIdRequest;
typedef struct { uint32_t handleOrFlags, offset, size, id, second; } ZqPciAllocRequest;
typedef struct { uint32_t size, id; } ZqPciReleaseRequest;

extern int ZqPciDriverHandle;       // descriptor of the open device, 0 when closed
extern const char* gModule_path;    // folder of the module scripts; may be set to null
extern char lModule_path[512];      // folder used at load time, kept for the unload

int ZqInitPciFunc(void);
int ZqPciRegisterHandle(void);
int ZqClosePciFunc(void);
int ZqVerifyPciBus(void);
int ZqPciFindDevice_QNX(pci_board_struct* board);
int ZqPciFindDevice(pci_board_struct* board);
int ZqPciFindDevice_3(pci_board_struct* board);
int ZqPciGetSlotFromDevice(pci_board_struct* board, int* slot);
uint8_t ZqPciGetDeviceRevision(pci_board_struct* board);
uint32_t ZqPciReadConfigReg32(pci_board_struct* board, int offset);
uint16_t ZqPciReadConfigReg16(pci_board_struct* board, int offset);
uint8_t ZqPciReadConfigReg8(pci_board_struct* board, int offset);
int ZqPciWriteConfigReg32(pci_board_struct* board, int offset, uint32_t value);
int ZqPciWriteConfigReg16(pci_board_struct* board, int offset, uint16_t value);
int ZqPciWriteConfigReg8(pci_board_struct* board, int offset, uint8_t value);
int ZqPciReadNConfigReg32(pci_board_struct* board, int first, int count, uint32_t* values);
int ZqPciWriteNConfigReg32(pci_board_struct* board, int first, int count, const uint32_t* values);
int ZqMapPciAddr(void** address, unsigned long physical, int pages);
int ZqUnmapPciAddr(void* address, unsigned long physical, int pages);

}  // extern "C"

static_assert(sizeof(pci_board_struct) == 24 && offsetof(pci_board_struct, handle) == 8 &&
                  offsetof(pci_board_struct, memBase) == 20, "shared with driver code");
static_assert(sizeof(ZqPciFindRequest) == 16 && sizeof(ZqPciConfigRequest) == 16 && sizeof(ZqPciSlotRequest) == 8 &&
                  sizeof(ZqPciBarRequest) == 12, "record size is the size in the request code");
static_assert(sizeof(ZqPciSymbolRequest) == 516 && sizeof(ZqPciAttachRequest) == 272 &&
                  offsetof(ZqPciAttachRequest, id) == 268 && sizeof(ZqPciAllocRequest) == 20 &&
                  sizeof(ZqPciReleaseRequest) == 8 && sizeof(ZqPciIdRequest) == 4,
              "record size is the size in the request code");
static_assert(((ZQPCI_SYMBOL >> 16) & 0x3fff) == sizeof(ZqPciSymbolRequest) &&
                  ((ZQPCI_ATTACH >> 16) & 0x3fff) == sizeof(ZqPciAttachRequest) &&
                  ((ZQPCI_ALLOC_BUFFER >> 16) & 0x3fff) == sizeof(ZqPciAllocRequest),
              "codes carry their record sizes");
