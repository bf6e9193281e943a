/*
 * zvml: the management library's C API.
 *
 * Cards and dies are named by handles that stay valid from a successful
 * zvmlInit to the zvmlShutDown that releases the card table. Every function
 * returns 0 or one of the ZVML_* status codes below (zvmlErrorString gives
 * their texts).
 *
 * Records are packed little-endian layouts. Name fields of 128 characters
 * (process and model names) are not terminated when the name fills them:
 * read at most 128 characters.
 */
#ifndef ZVML_H
#define ZVML_H

#include <stdint.h>

#ifdef __cplusplus
#define ZVML_STATIC_ASSERT(cond, what) static_assert(cond, what)
extern "C" {
#else
#define ZVML_STATIC_ASSERT(cond, what) _Static_assert(cond, what)
#endif

#define ZVML_EXPORT __attribute__((visibility("default")))

/* Status codes. */
#define ZVML_SUCCESS 0
#define ZVML_ERROR_UNINITIALIZED 70001
#define ZVML_ERROR_ALREADY_INITIALIZED 70002
#define ZVML_ERROR_API_CRASH 70003
#define ZVML_ERROR_CARD_EMPTY 70004
#define ZVML_ERROR_INIT_FAILED 70005
#define ZVML_ERROR_NOT_FIND_CARD 70006
#define ZVML_ERROR_PARAM_EMPTY 70007
#define ZVML_ERROR_PARAM_ERROR 70008
#define ZVML_ERROR_PCIE_MAJOR 70009
#define ZVML_ERROR_MEMORY_INSUFFICIENT 70010
#define ZVML_ERROR_CALLBACK_ALREADY_INITIALIZED 70011
#define ZVML_ERROR_CALLBACK_UNINITIALIZED 70012
#define ZVML_ERROR_PROF_RUNNING 70013
#define ZVML_ERROR_PROF_STOPPED 70014
#define ZVML_ERROR_PROF_FILE_TYPE 70015
#define ZVML_ERROR_PROF_FOLDER 70016
#define ZVML_ERROR_PROF_SCRIPT 70017
#define ZVML_ERROR_PROF_ROOT 70018
#define ZVML_ERROR_VF_NOT_SUPPORT 70019
#define ZVML_ERROR_MAX 79999

typedef unsigned long long zvmlCardHandle_t;
typedef unsigned long long zvmlDieHandle_t;

#pragma pack(push, 1)

/* A node's device number: major in the high 16 bits, minor in the low 16. */
typedef union {
    uint32_t value;
    struct {
        uint16_t minor;
        uint16_t major;
    } number;
} zvmlNodeMajorMinor_union;

typedef struct {
    char name[64];
    zvmlNodeMajorMinor_union majorMinor;
} zvmlNodeAttr_struct;

typedef struct {
    char busId[16];
    uint32_t domain;
    uint32_t bus;
    uint32_t device;
    uint32_t pciId;
    uint32_t pciSubId;
    zvmlNodeAttr_struct pcieCardBaseInfo;
    zvmlNodeAttr_struct versionNode;
    zvmlNodeAttr_struct controlNode;
    uint8_t reserved[8];
} zvmlPciInfo_struct;

typedef struct {
    uint32_t dieIndex;
    zvmlNodeAttr_struct firstNode;
    zvmlNodeAttr_struct renderNode;
    zvmlNodeAttr_struct videoNode;
} zvmlDieInfo_struct;

typedef struct {
    uint16_t cardId;
    char uuid[32];
    char cardType[32];
    uint8_t padding[2];
    zvmlPciInfo_struct pciInfo;
    zvmlNodeAttr_struct manageNode;
    uint32_t dieCount;
    zvmlDieInfo_struct dieInfo[4];
} zvmlCardInfo_struct;

typedef struct {
    uint32_t dieIndex;
    zvmlNodeAttr_struct node;
} zvmlDevNode_struct;

/* Sensor records: the unit mask that was asked, then the values. */
typedef struct {
    uint32_t mask;
    uint32_t clock[12]; /* hertz, low 32 bits */
} zvmlPllClock_struct;

typedef struct {
    uint32_t mask;
    uint32_t temperature[15];
} zvmlTemperature_struct;

typedef struct {
    uint32_t mask;
    uint32_t power[4];
} zvmlPower_struct;

typedef struct {
    uint32_t mask;
    uint32_t voltage[6];
} zvmlPinVolt_struct;

typedef struct {
    uint32_t mask;
    uint32_t current[3];
} zvmlPowerCurrent_struct;

typedef struct {
    uint32_t mask;
    uint32_t voltage[3];
} zvmlPowerVolt_struct;

typedef struct {
    uint32_t mask;
    uint32_t threshold[3];
} zvmlTempThreshold_struct;

/* Card-to-CPU topology of a card (the common library's topology record). */
typedef struct {
    char pci_name[32];
    char node_cpus[32]; /* CPU list of the card's NUMA node, or "N/A" */
    char numa_node[8];  /* NUMA node number, or "N/A" */
} zvmlCardAndCpuTopo_struct;

typedef struct {
    uint64_t total;
    uint64_t free;
    uint64_t used;
    uint32_t rate; /* used/total in 1/10000 */
    uint8_t padding[4];
} zvmlMemory_struct;

/* Twelve rates in 1/10000: overall, four of the first group, four against
 * the encoder clock, three against the decoder clock. */
typedef struct {
    uint32_t rate[12];
} zvmlMcuUtilizationRate_struct;

typedef struct {
    int32_t overall;
    int32_t groupMean;
    int32_t encoderMean;
    int32_t decoderMean;
} zvmlUtilizationRate_struct;

typedef struct {
    uint32_t pid;
    uint32_t memory;
    char name[128]; /* not terminated when the name has 128 characters or more */
} zvmlProcessInfo_struct;

typedef struct {
    uint32_t reserved;
    uint32_t active;
    char name[128]; /* not terminated when the name has 128 characters or more */
} zvmlNetWorkInfo_struct;

typedef struct {
    uint32_t devId;
    int32_t state; /* 0 alive, -1 no die asked, else the mask of stalled cores */
} zvmlCardStateEntry_struct;

/* The caller provides an entry for every card. */
typedef struct {
    uint32_t cardCount;
    zvmlCardStateEntry_struct card[];
} zvmlCardState_struct;

#pragma pack(pop)

ZVML_STATIC_ASSERT(sizeof(zvmlNodeAttr_struct) == 68, "node record");
ZVML_STATIC_ASSERT(sizeof(zvmlPciInfo_struct) == 248, "PCI record");
ZVML_STATIC_ASSERT(__builtin_offsetof(zvmlPciInfo_struct, pcieCardBaseInfo) == 36, "PCI record");
ZVML_STATIC_ASSERT(__builtin_offsetof(zvmlPciInfo_struct, versionNode) == 104, "PCI record");
ZVML_STATIC_ASSERT(__builtin_offsetof(zvmlPciInfo_struct, controlNode) == 172, "PCI record");
ZVML_STATIC_ASSERT(sizeof(zvmlDieInfo_struct) == 208, "die record");
ZVML_STATIC_ASSERT(__builtin_offsetof(zvmlDieInfo_struct, renderNode) == 72, "die record");
ZVML_STATIC_ASSERT(__builtin_offsetof(zvmlDieInfo_struct, videoNode) == 140, "die record");
ZVML_STATIC_ASSERT(sizeof(zvmlCardInfo_struct) == 1220, "card record");
ZVML_STATIC_ASSERT(__builtin_offsetof(zvmlCardInfo_struct, cardType) == 34, "card record");
ZVML_STATIC_ASSERT(__builtin_offsetof(zvmlCardInfo_struct, pciInfo) == 68, "card record");
ZVML_STATIC_ASSERT(__builtin_offsetof(zvmlCardInfo_struct, manageNode) == 316, "card record");
ZVML_STATIC_ASSERT(__builtin_offsetof(zvmlCardInfo_struct, dieCount) == 384, "card record");
ZVML_STATIC_ASSERT(__builtin_offsetof(zvmlCardInfo_struct, dieInfo) == 388, "card record");
ZVML_STATIC_ASSERT(sizeof(zvmlDevNode_struct) == 72, "device-node record");
ZVML_STATIC_ASSERT(sizeof(zvmlMemory_struct) == 32, "memory record");
ZVML_STATIC_ASSERT(__builtin_offsetof(zvmlMemory_struct, rate) == 24, "memory record");
ZVML_STATIC_ASSERT(sizeof(zvmlMcuUtilizationRate_struct) == 48, "rates record");
ZVML_STATIC_ASSERT(sizeof(zvmlUtilizationRate_struct) == 16, "summary record");
ZVML_STATIC_ASSERT(sizeof(zvmlProcessInfo_struct) == 136, "process record");
ZVML_STATIC_ASSERT(sizeof(zvmlNetWorkInfo_struct) == 136, "model record");
ZVML_STATIC_ASSERT(sizeof(zvmlCardAndCpuTopo_struct) == 72, "topology record");
ZVML_STATIC_ASSERT(sizeof(zvmlPllClock_struct) == 52, "clock record");
ZVML_STATIC_ASSERT(sizeof(zvmlCardStateEntry_struct) == 8, "card-state entry");
ZVML_STATIC_ASSERT(__builtin_offsetof(zvmlCardState_struct, card) == 4, "card-state record");

/* Error callback: the event's first word, its low byte, the second and third
 * words, and the user data given at registration. Non-zero: failed. */
typedef int (*zvmlErrorCallBack_t)(unsigned int first, unsigned int firstLowByte, unsigned int second,
                                   unsigned int third, void* userData);

/* Initialisation */
ZVML_EXPORT int zvmlInit(void);
ZVML_EXPORT int zvmlShutDown(void);

/* Cards and dies */
ZVML_EXPORT int zvmlGetCardCount(unsigned int* cardCount);
ZVML_EXPORT int zvmlGetCardInfo(unsigned int* cardCount, zvmlCardInfo_struct* cardInfo, unsigned int capacity);
ZVML_EXPORT int zvmlGetPciInfo(zvmlCardHandle_t card, zvmlPciInfo_struct* pci);
ZVML_EXPORT int zvmlGetManageNodeAttribute(zvmlNodeAttr_struct* manCardBaseAttri);
ZVML_EXPORT int zvmlGetHandleByUUID(const char* uuid, zvmlCardHandle_t* cardHandle);
ZVML_EXPORT int zvmlGetHandleByPciBusId(const char* pciBusId, zvmlCardHandle_t* cardHandle);
ZVML_EXPORT int zvmlGetCardHandleByIndex(unsigned int index, zvmlCardHandle_t* cardHandle);
ZVML_EXPORT int zvmlGetCardHandleByCardId(unsigned int cardId, zvmlCardHandle_t* cardHandle);
ZVML_EXPORT int zvmlGetUUID(zvmlCardHandle_t card, char* uuid, int length);
ZVML_EXPORT int zvmlGetCardType(zvmlCardHandle_t card, char* card_type, int length);
ZVML_EXPORT int zvmlGetCapability(zvmlCardHandle_t card, unsigned int capability[2]);
ZVML_EXPORT int zvmlGetCodecDeviceCount(unsigned int* count);
ZVML_EXPORT int zvmlGetAiDeviceCount(unsigned int* count);
ZVML_EXPORT int zvmlGetCodecDevInfo(zvmlDevNode_struct* devInfo, int capacity);
ZVML_EXPORT int zvmlGetAiDevInfo(zvmlDevNode_struct* devInfo, int capacity);
ZVML_EXPORT int zvmlGetDieCount(zvmlCardHandle_t card, unsigned int* dieCnt);
ZVML_EXPORT int zvmlGetDieInfo(zvmlCardHandle_t card, zvmlDieInfo_struct* dieInfo, unsigned int* dieCount,
                               unsigned int capacity);
ZVML_EXPORT int zvmlGetDieIndexByDevIndex(int position, unsigned int* dieIndex);
ZVML_EXPORT int zvmlGetDieHandleByIndex(zvmlCardHandle_t card, int position, zvmlDieHandle_t* dieHandle);
ZVML_EXPORT int zvmlGetDieHandleByDieIndex(int dieIndexValue, zvmlDieHandle_t* dieHandle);

/* Sensors and controls */
ZVML_EXPORT int zvmlGetPllClocks(zvmlDieHandle_t die, zvmlPllClock_struct* pllClock);
ZVML_EXPORT int zvmlGetTemperature(zvmlDieHandle_t die, zvmlTemperature_struct* temperature);
ZVML_EXPORT int zvmlGetTempThreshold(zvmlDieHandle_t die, zvmlTempThreshold_struct* tempThreshold);
ZVML_EXPORT int zvmlGetPower(zvmlDieHandle_t die, zvmlPower_struct* power);
ZVML_EXPORT int zvmlGetPowerCur(zvmlDieHandle_t die, zvmlPowerCurrent_struct* pwrCurrent);
ZVML_EXPORT int zvmlGetPowerVolt(zvmlDieHandle_t die, zvmlPowerVolt_struct* pwrVolt);
ZVML_EXPORT int zvmlGetPinVolt(zvmlDieHandle_t die, zvmlPinVolt_struct* pinVolt);
ZVML_EXPORT int zvmlGetCardPower(zvmlCardHandle_t card, zvmlPower_struct* power);
ZVML_EXPORT int zvmlGetFanSpeedInfo(zvmlCardHandle_t card, unsigned int* speedInfo);
ZVML_EXPORT int zvmlGetCardAndCPUTopology(zvmlCardHandle_t card, zvmlCardAndCpuTopo_struct* pTopology);
ZVML_EXPORT int zvmlSetPcieReboot(zvmlDieHandle_t die);
ZVML_EXPORT int zvmlSetVideoMultiCore(zvmlDieHandle_t die, unsigned int mode);
ZVML_EXPORT int zvmlGetVideoMultiCore(zvmlDieHandle_t die, unsigned int* first, unsigned int* second);

/* Utilisation and processes */
ZVML_EXPORT int zvmlGetMemUtilizationRate(zvmlDieHandle_t die, zvmlMemory_struct* memory);
ZVML_EXPORT int zvmlGetMcuUtilizationRate(zvmlDieHandle_t die, zvmlMcuUtilizationRate_struct* ptMcuUtil);
ZVML_EXPORT int zvmlGetUtilizationRate(zvmlDieHandle_t die, zvmlUtilizationRate_struct* ptUtil);
ZVML_EXPORT int zvmlGetRunningProcesses(zvmlDieHandle_t die, zvmlProcessInfo_struct* processInfo, unsigned int* count,
                                        unsigned int capacity);
ZVML_EXPORT int zvmlGetNetWorkRunningInfo(zvmlDieHandle_t die, zvmlNetWorkInfo_struct* netWorkInfo, unsigned int* count,
                                          unsigned int capacity);
ZVML_EXPORT int zvmlProfStart(const void* ignored);
ZVML_EXPORT int zvmlProfStop(void);

/* Error events: userData is the caller's 2 MiB (0x200000-byte) event buffer. */
ZVML_EXPORT int zvmlRegisterErrorCallBack(zvmlErrorCallBack_t errCallback, void* userData);
ZVML_EXPORT int zvmlUnRegisterErrorCallBack(void);

/* Card state. The first evaluation of a card whose driver cannot judge it
 * takes 2 seconds. */
ZVML_EXPORT int zvmlDeviceCardState(zvmlCardState_struct* ptCardState);

/* Texts, version, logging */
ZVML_EXPORT const char* zvmlErrorString(int code);
ZVML_EXPORT int zvmlGetVersion(const char** detail, int* major, int* minor, int* patch, int* build);
ZVML_EXPORT int zvmlSetLogLevel(unsigned int level);
ZVML_EXPORT int zvmlLogMsg(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
ZVML_EXPORT int zvmlGetDriverSWVersion(char* version, int length);

#ifdef __cplusplus
}
#endif

#endif /* ZVML_H */
