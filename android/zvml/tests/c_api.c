/* A C program that links only libzvml.so and runs the API on the sample host
 * (sim/hosts/zvml-sample.json, loaded by the simulator through ZVSIM_CONFIG).
 * Exit status 0 when every check holds. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "zvml.h"

/* Count of failed checks. CHECK reports each failure and carries on, so one run lists every
   failure. */
static int failures;

#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                              \
        }                                                                            \
    } while (0)

static pthread_mutex_t g_mu = PTHREAD_MUTEX_INITIALIZER;
/* Holds the first eight callback events, four fields each. g_count keeps counting past eight, so
   any extra delivery still shows in the total. */
static unsigned g_events[8][4];
static int g_count;

/* Writes under g_mu because main reads g_count through events_seen while events arrive. */
static int on_event(unsigned first, unsigned low, unsigned second, unsigned third, void* user)
{
    (void)user;
    pthread_mutex_lock(&g_mu);
    if (g_count < 8) {
        g_events[g_count][0] = first;
        g_events[g_count][1] = low;
        g_events[g_count][2] = second;
        g_events[g_count][3] = third;
    }
    ++g_count;
    pthread_mutex_unlock(&g_mu);
    /* Unregistering inside the callback on the second event is why exactly two events are expected
       below. */
    if (first == 8706) zvmlUnRegisterErrorCallBack(); /* the rest of the batch is not delivered */
    return 0;
}

static int events_seen(void)
{
    pthread_mutex_lock(&g_mu);
    int n = g_count;
    pthread_mutex_unlock(&g_mu);
    return n;
}

static void pause_ms(long ms)
{
    /* Splits milliseconds into seconds and nanoseconds: 1500 becomes 1 s and 500000000 ns. */
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

int main(void)
{
    zvmlSetLogLevel(6);
    unsigned count = 0;
    /* Before any init, the library must refuse queries. */
    CHECK(zvmlGetCardCount(&count) == ZVML_ERROR_UNINITIALIZED);
    CHECK(zvmlInit() == ZVML_SUCCESS);
    /* Two inits and one shutdown leave the library initialised, so the count query that follows
       succeeds. */
    CHECK(zvmlInit() == ZVML_SUCCESS);
    CHECK(zvmlShutDown() == ZVML_SUCCESS);
    CHECK(zvmlGetCardCount(&count) == ZVML_SUCCESS && count == 3);

    zvmlCardHandle_t card = 0, other = 0;
    CHECK(zvmlGetCardHandleByIndex(0, &card) == ZVML_SUCCESS);
    /* The UUID, the PCI bus id and card id 65536 must each lead to the same handle as index 0. */
    CHECK(zvmlGetHandleByUUID("ZV5ML00000001", &other) == ZVML_SUCCESS && other == card);
    CHECK(zvmlGetHandleByPciBusId("0000:3b:00.0", &other) == ZVML_SUCCESS && other == card);
    CHECK(zvmlGetCardHandleByCardId(65536, &other) == ZVML_SUCCESS && other == card);

    zvmlPciInfo_struct pci;
    CHECK(zvmlGetPciInfo(card, &pci) == ZVML_SUCCESS);
    CHECK(strcmp(pci.pcieCardBaseInfo.name, "kchar:0") == 0);
    CHECK(pci.pcieCardBaseInfo.majorMinor.number.major == 320 && pci.pcieCardBaseInfo.majorMinor.number.minor == 0);

    zvmlDieInfo_struct dies[4];
    unsigned ndies = 0;
    CHECK(zvmlGetDieInfo(card, dies, &ndies, 4) == ZVML_SUCCESS && ndies == 2);
    CHECK(strcmp(dies[1].renderNode.name, "zvrender1") == 0);
    CHECK(dies[1].renderNode.majorMinor.value == ((324u << 16) | 1u));

    zvmlDieHandle_t die = 0;
    CHECK(zvmlGetDieHandleByIndex(card, 0, &die) == ZVML_SUCCESS);
    zvmlTemperature_struct t;
    CHECK(zvmlGetTemperature(die, &t) == ZVML_SUCCESS && t.mask == 0x7fff && t.temperature[0] == 4523);
    /* A card handle passed where a die handle is expected is refused. */
    CHECK(zvmlGetTemperature(card, &t) == ZVML_ERROR_NOT_FIND_CARD);
    zvmlPower_struct p;
    CHECK(zvmlGetCardPower(card, &p) == ZVML_SUCCESS && p.mask == 15);
    CHECK(zvmlSetVideoMultiCore(die, 2) == ZVML_SUCCESS);
    unsigned hi = 9, lo = 9;
    CHECK(zvmlGetVideoMultiCore(die, &hi, &lo) == ZVML_SUCCESS && hi == 0 && lo == 2);

    zvmlUtilizationRate_struct util;
    CHECK(zvmlGetUtilizationRate(die, &util) == ZVML_SUCCESS && util.overall == 2500);
    zvmlProcessInfo_struct procs[4];
    CHECK(zvmlGetRunningProcesses(die, procs, &count, 4) == ZVML_SUCCESS && count == 3);

    static char buffer[0x200000];
    CHECK(zvmlRegisterErrorCallBack(on_event, buffer) == ZVML_SUCCESS);
    /* Waits up to 500 × 10 ms for two events, then 100 ms more so that a third delivery would be
       counted before the check. */
    for (int i = 0; i < 500 && events_seen() < 2; ++i) pause_ms(10);
    pause_ms(100);
    CHECK(events_seen() == 2);
    CHECK(g_events[0][0] == 4353 && g_events[0][1] == 1 && g_events[0][2] == 2 && g_events[0][3] == 3);
    CHECK(g_events[1][0] == 8706 && g_events[1][1] == 2);

    /* Room for a 4-byte card count plus three 8-byte card entries, one for each sample card. */
    unsigned char room[4 + 8 * 3];
    zvmlCardState_struct* state = (zvmlCardState_struct*)room;
    CHECK(zvmlDeviceCardState(state) == ZVML_SUCCESS && state->cardCount == 3 && state->card[1].devId == 1 &&
          state->card[1].state == 0);

    CHECK(strcmp(zvmlErrorString(70006), "The operation of system is not find the card.") == 0);
    const char* version = NULL;
    CHECK(zvmlGetVersion(&version, NULL, NULL, NULL, NULL) == 0 && strstr(version, "zvml 2.2.8") != NULL);

    /* This matches the init still outstanding, and afterwards queries are refused again. */
    CHECK(zvmlShutDown() == ZVML_SUCCESS);
    CHECK(zvmlGetCardCount(&count) == ZVML_ERROR_UNINITIALIZED);
    if (failures != 0) fprintf(stderr, "%d checks failed\n", failures);
    /* Exit status 1 when any check failed. */
    return failures == 0 ? 0 : 1;
}
