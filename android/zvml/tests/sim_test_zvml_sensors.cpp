// Sensor readings and controls: what each asks of which channel (checked in
// the trace), what it writes, and failed commands.
#include <cstring>

#include "zvml_test_util.h"

using zvmltest::Count;
using zvmltest::Sample;

namespace {

// Fill word for records before a call: any 32-bit field that still holds it afterwards was not
// written.
constexpr uint32_t kUntouched = 0x5EED5EED;

// Returns a record with every whole 32-bit word set to kUntouched, so unwritten fields can be told
// apart from written ones.
template <typename Record>
Record Filled()
{
    Record r;
    uint32_t* w = reinterpret_cast<uint32_t*>(&r);
    for (size_t i = 0; i < sizeof r / 4; ++i) w[i] = kUntouched;
    return r;
}

// A record followed by a guard that must stay untouched.
template <typename Record>
struct Guarded {
    // Starts filled, so the record's own unwritten fields can be checked as well.
    Record record = Filled<Record>();
    // Four words directly after the record; a call that writes past the record's end changes them.
    uint32_t guard[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
    // True when none of the four guard words changed.
    bool GuardIntact() const
    {
        for (uint32_t g : guard)
            if (g != kUntouched) return false;
        return true;
    }
};

}  // namespace

// Each reading sets a mask of the entries it filled and writes values only inside its record.
TEST_F(Sample, DieReadingsWriteMaskAndValuesWithinTheRecord)
{
    Guarded<zvmlTemperature_struct> t;
    ASSERT_EQ(zvmlGetTemperature(die0, &t.record), ZVML_SUCCESS);
    // 0x7fff marks fifteen entries, temperature[0] to temperature[14].
    EXPECT_EQ(t.record.mask, 0x7fffu);
    EXPECT_EQ(t.record.temperature[0], 4523u);
    EXPECT_EQ(t.record.temperature[14], 4125u);
    EXPECT_TRUE(t.GuardIntact());  // 20 values answered, 15 written

    Guarded<zvmlPllClock_struct> clk;
    ASSERT_EQ(zvmlGetPllClocks(die0, &clk.record), ZVML_SUCCESS);
    // 0xfff marks twelve clock entries.
    EXPECT_EQ(clk.record.mask, 0xfffu);
    EXPECT_EQ(clk.record.clock[6], 1600000000u);
    EXPECT_TRUE(clk.GuardIntact());

    // Plain filled records from here on: only the values are checked, not the space after them.
    zvmlTempThreshold_struct th = Filled<zvmlTempThreshold_struct>();
    ASSERT_EQ(zvmlGetTempThreshold(die0, &th), ZVML_SUCCESS);
    EXPECT_EQ(th.mask, 7u);
    EXPECT_EQ(th.threshold[2], 105u);

    zvmlPower_struct p = Filled<zvmlPower_struct>();
    ASSERT_EQ(zvmlGetPower(die0, &p), ZVML_SUCCESS);
    EXPECT_EQ(p.mask, 15u);
    EXPECT_EQ(p.power[0], 6500000u);  // KR3B: no adjustment
    EXPECT_EQ(p.power[3], 24500000u);

    zvmlPinVolt_struct pin = Filled<zvmlPinVolt_struct>();
    ASSERT_EQ(zvmlGetPinVolt(die1, &pin), ZVML_SUCCESS);  // asks the master: die 0's values
    EXPECT_EQ(pin.mask, 4095u);
    EXPECT_EQ(pin.voltage[0], 750u);
    EXPECT_EQ(pin.voltage[5], 749u);

    zvmlPowerVolt_struct pv = Filled<zvmlPowerVolt_struct>();
    ASSERT_EQ(zvmlGetPowerVolt(die0, &pv), ZVML_SUCCESS);
    EXPECT_EQ(pv.voltage[0], 1100u);

    zvmlPowerCurrent_struct cur = Filled<zvmlPowerCurrent_struct>();
    // With kt3n the mask still reads 7, yet slot 1 keeps kUntouched, so only slot 0 is written.
    ASSERT_EQ(zvmlGetPowerCur(kt3n, &cur), ZVML_SUCCESS);
    EXPECT_EQ(cur.mask, 7u);
    EXPECT_EQ(cur.current[0], 3200u);  // KT3N: its second current alone
    EXPECT_EQ(cur.current[1], kUntouched);
}

// The trace gets one line per driver exchange, so a count of one newline means exactly one
// exchange.
TEST_F(Sample, EachDieQueryIsOneExchangeOnTheRightChannel)
{
    zvmlTemperature_struct t;
    ASSERT_EQ(zvmlGetTemperature(die1, &t), ZVML_SUCCESS);
    std::string trace = zvsim::Trace();
    EXPECT_EQ(Count(trace, "\n"), 1u) << trace;
    // The unit field carries the mask the reading reports, here 0x7fff for temperature.
    EXPECT_NE(trace.find("0xa116 index=0x01000001 cmd=7 unit=0x00007fff"), std::string::npos) << trace;
    EXPECT_EQ(t.temperature[0], 4000u);

    zvsim::ClearTrace();
    zvmlPinVolt_struct pin;
    ASSERT_EQ(zvmlGetPinVolt(die1, &pin), ZVML_SUCCESS);
    trace = zvsim::Trace();
    EXPECT_EQ(Count(trace, "\n"), 1u) << trace;
    // Asked for die1 yet sent with index 0, giving the same die-0 values as in the readings test;
    // unit 0xfff matches the pin mask of 4095.
    EXPECT_NE(trace.find("0xa116 index=0x00000000 cmd=17 unit=0x00000fff"), std::string::npos) << trace;
}

// Power, current and voltage refuse a virtual function before any exchange, as the empty trace
// shows, while temperature still takes one.
TEST_F(Sample, VirtualFunctionsAreRefusedForPowerOnly)
{
    zvmlPower_struct p;
    zvmlPowerCurrent_struct c;
    zvmlPowerVolt_struct v;
    EXPECT_EQ(zvmlGetPower(vf, &p), ZVML_ERROR_VF_NOT_SUPPORT);
    EXPECT_EQ(zvmlGetPowerCur(vf, &c), ZVML_ERROR_VF_NOT_SUPPORT);
    EXPECT_EQ(zvmlGetPowerVolt(vf, &v), ZVML_ERROR_VF_NOT_SUPPORT);
    EXPECT_EQ(zvsim::Trace(), "");
    zvmlTemperature_struct t;
    EXPECT_EQ(zvmlGetTemperature(vf, &t), ZVML_SUCCESS);
    EXPECT_EQ(Count(zvsim::Trace(), "cmd=7"), 1u);
    unsigned speed = 0;
    // The card-level fan reading is refused for card2 as well.
    EXPECT_EQ(zvmlGetFanSpeedInfo(card2, &speed), ZVML_ERROR_VF_NOT_SUPPORT);
    zvmlPower_struct cp = Filled<zvmlPower_struct>();
    EXPECT_EQ(zvmlGetCardPower(card2, &cp), ZVML_SUCCESS);  // every die a virtual function: untouched
    EXPECT_EQ(cp.mask, kUntouched);
}

TEST_F(Sample, CardReadings)
{
    zvmlPower_struct p = Filled<zvmlPower_struct>();
    ASSERT_EQ(zvmlGetCardPower(card0, &p), ZVML_SUCCESS);
    EXPECT_EQ(p.mask, 15u);
    EXPECT_EQ(p.power[1], 4200000u);
    unsigned speed = 0;
    ASSERT_EQ(zvmlGetFanSpeedInfo(card0, &speed), ZVML_SUCCESS);
    EXPECT_EQ(speed, 1500u);
    zvmlCardAndCpuTopo_struct topo;
    // Filling with 0xAB shows that the NUL in pci_name's last byte was written by the call.
    std::memset(&topo, 0xAB, sizeof topo);
    ASSERT_EQ(zvmlGetCardAndCPUTopology(card0, &topo), ZVML_SUCCESS);
    EXPECT_EQ(topo.pci_name[sizeof topo.pci_name - 1], '\0');
}

// The sample host with failures injected: cmd 7 and cmd 17 are the temperature and pin-voltage
// requests seen in the trace above, sub 9 is the utilisation read, sub 11 and sub 12 are the
// multicore pair, and cmd 241 is the reboot.
class SampleFailing : public Sample {
protected:
    std::string Extra() const override
    {
        return R"("faults": [{"request": "0xa116", "cmd": 7, "reply_flag": 132},
                            {"request": "0xa116", "cmd": 17, "reply_flag": 132},
                            {"request": "0xa116", "cmd": 28, "reply_flag": 132},
                            {"request": "0xa119", "sub": 11, "errno": 1},
                            {"request": "0xa119", "sub": 12, "errno": 5},
                            {"request": "0xa119", "cmd": 241, "errno": 1},
                            {"request": "0xa119", "sub": 9, "errno": 5},
                            {"request": "0xa119", "sub": 25, "errno": 5},
                            {"request": "0xa119", "sub": 5, "errno": 5}])";
    }
};

// Failed reads leave every value as it was; temperature still succeeds but sets only its mask.
TEST_F(SampleFailing, FailedCommandsNeverShowValuesThatWereNotRead)
{
    zvmlTemperature_struct t = Filled<zvmlTemperature_struct>();
    EXPECT_EQ(zvmlGetTemperature(die0, &t), ZVML_SUCCESS);  // the rule: mask only
    EXPECT_EQ(t.mask, 0x7fffu);
    EXPECT_EQ(t.temperature[0], kUntouched);
    zvmlPinVolt_struct pin = Filled<zvmlPinVolt_struct>();
    EXPECT_EQ(zvmlGetPinVolt(die0, &pin), ZVML_ERROR_API_CRASH);
    EXPECT_EQ(pin.voltage[0], kUntouched);
    unsigned speed = kUntouched;
    EXPECT_EQ(zvmlGetFanSpeedInfo(card0, &speed), ZVML_ERROR_API_CRASH);
    EXPECT_EQ(speed, kUntouched);
    zvmlMcuUtilizationRate_struct rates;
    EXPECT_EQ(zvmlGetMcuUtilizationRate(die0, &rates), ZVML_ERROR_API_CRASH);
    zvmlCardAndCpuTopo_struct topo;
    EXPECT_EQ(zvmlGetCardAndCPUTopology(card0, &topo), ZVML_ERROR_API_CRASH);
    char version[64];
    // PARAM_ERROR here, although the same 64-byte call succeeds without the faults.
    EXPECT_EQ(zvmlGetDriverSWVersion(version, sizeof version), ZVML_ERROR_PARAM_ERROR);
}

// Refused controls answer API_CRASH, and the multicore read writes neither output.
TEST_F(SampleFailing, RefusedControlsAreFailures)
{
    EXPECT_EQ(zvmlSetPcieReboot(die0), ZVML_ERROR_API_CRASH);
    EXPECT_EQ(zvmlSetVideoMultiCore(die0, 3), ZVML_ERROR_API_CRASH);
    unsigned first = kUntouched, second = kUntouched;
    EXPECT_EQ(zvmlGetVideoMultiCore(die0, &first, &second), ZVML_ERROR_API_CRASH);
    EXPECT_EQ(first, kUntouched);
    EXPECT_EQ(second, kUntouched);
}

TEST_F(Sample, ControlsReachTheDriver)
{
    ASSERT_EQ(zvmlSetPcieReboot(die1), ZVML_SUCCESS);
    std::string trace = zvsim::Trace();
    // The reboot of die1 goes out with the same index as die1's temperature read, as exactly one
    // cmd=241 exchange.
    EXPECT_NE(trace.find("0xa119 index=0x01000001"), std::string::npos) << trace;
    EXPECT_EQ(Count(trace, "cmd=241"), 1u) << trace;

    zvsim::ClearTrace();
    // After 0x30 is set, the read returns it in the second output, with 0 in the first.
    ASSERT_EQ(zvmlSetVideoMultiCore(die0, 0x30), ZVML_SUCCESS);
    unsigned first = 1, second = 0;
    ASSERT_EQ(zvmlGetVideoMultiCore(die0, &first, &second), ZVML_SUCCESS);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 0x30u);
    trace = zvsim::Trace();
    EXPECT_EQ(Count(trace, "sub=11"), 1u) << trace;
    EXPECT_EQ(Count(trace, "sub=12"), 1u) << trace;

    char version[64];
    ASSERT_EQ(zvmlGetDriverSWVersion(version, sizeof version), ZVML_SUCCESS);
    EXPECT_GT(std::strlen(version), 0u);
    // 32 bytes is refused even right after a successful 64-byte read.
    EXPECT_EQ(zvmlGetDriverSWVersion(version, 32), ZVML_ERROR_PARAM_ERROR);
}
