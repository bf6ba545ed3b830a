// The host devices: the simulated chain when no port has the address, the trace of every byte,
// refusals that say why, and detaching while the timer thread is writing.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/lamp_chain.h"
#include "platform/device/device.h"
#include "platform/host/host.h"
#include "platform/ports.h"
#include "platform/timer.h"
#include "platform/vectors.h"

namespace {
// No parallel port sits here on any PC, so the search always ends with the simulated chain.
constexpr uint16_t freeAddress = 0x1230;

std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every register byte of a clear and one frame, as the engine writes them.
std::vector<uint8_t> stepBytes(uint8_t address, uint8_t lampByte) {
    std::vector<uint8_t> bytes;
    auto bit = [&bytes](int b) {
        auto data = static_cast<uint8_t>(b);
        bytes.insert(bytes.end(), {data, static_cast<uint8_t>(data | 2), data});
    };
    for (int i = 0; i < 21; ++i) bit(0);
    bit(1);
    bit(0);
    for (int i = 0; i < 5; ++i) bit(address >> i & 1);
    for (int i = 0; i < 8; ++i) bit(lampByte >> i & 1);
    bit(0);
    return bytes;
}

class HostDevices : public ::testing::Test {
  protected:
    void SetUp() override {
        directory =
            std::filesystem::temp_directory_path() /
            ("vlxi-host-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(directory);
        devicePort = freeAddress;
    }
    void TearDown() override {
        detachDevice();
        setDeviceOptions(DeviceOptions{});
        std::filesystem::remove_all(directory);
    }
    static void use(bool simulateOnly, const std::string& trace) {
        DeviceOptions options;
        options.simulateOnly = simulateOnly;
        options.traceFile = trace;
        setDeviceOptions(options);
    }
    std::filesystem::path directory;
};

TEST_F(HostDevices, WithoutAPortAtTheAddressTheSimulatedChainPlays) {
    use(false, "");
    ASSERT_TRUE(attachDevice(freeAddress));
    EXPECT_STREQ(deviceDescription(), "simulated chain");
    EXPECT_EQ(attachedPort(), freeAddress);
    clearChain();
    sendFrame(2, 0x81);
    EXPECT_EQ(simulatedChain().lamps[2], 0x81);
    EXPECT_EQ(simulatedChain().framesDecoded, 1u);
    detachDevice();
    EXPECT_EQ(attachedPort(), 0);
    sendFrame(2, 0x18);  // to no device now
    EXPECT_EQ(simulatedChain().lamps[2], 0x81);
}

TEST_F(HostDevices, TheTraceHoldsEveryByteWrittenInOrder) {
    std::string path = directory / "run.trace";
    use(true, path);
    ASSERT_TRUE(attachDevice(freeAddress));
    clearChain();
    sendFrame(1, 0x01);
    outPort(timerDataPort, 0x00);                           // timer writes are not the device's
    outPort(static_cast<uint16_t>(freeAddress + 1), 0x03);  // nor are other ports
    clearChain();
    sendFrame(33, 0x80);
    detachDevice();
    std::vector<uint8_t> expected = stepBytes(1, 0x01);
    std::vector<uint8_t> second = stepBytes(1, 0x80);  // address 33 goes out as 1
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(fileBytes(path), expected);
    EXPECT_EQ(simulatedChain().lamps[1], 0x80);  // the chain played under the trace
}

TEST_F(HostDevices, ATraceFileThatCannotBeCreatedRefusesTheAttach) {
    std::string path = directory / "missing" / "run.trace";
    use(true, path);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(attachDevice(freeAddress));
    std::string message = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find(path), std::string::npos) << message;
    EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
    EXPECT_EQ(attachedPort(), 0);
}

TEST_F(HostDevices, AttachingAgainStartsAFreshTrace) {
    std::string first = directory / "first.trace", second = directory / "second.trace";
    use(true, first);
    ASSERT_TRUE(attachDevice(freeAddress));
    sendFrame(1, 0xFF);
    use(true, second);
    ASSERT_TRUE(attachDevice(freeAddress));  // the first trace is finished on the way
    clearChain();
    detachDevice();
    detachDevice();  // a second detach does nothing
    EXPECT_EQ(fileBytes(first).size(), 48u);
    EXPECT_EQ(fileBytes(second).size(), 63u);
}

// The timer thread writes the device from its ticks while the foreground attaches and detaches:
// no write may reach a device that is being taken down (the sanitizer builds watch this).
std::atomic<int> ticksSeen{0};
void sendOnTick() {
    sendFrame(1, static_cast<uint8_t>(ticksSeen.fetch_add(1)));
}

TEST_F(HostDevices, DetachWaitsForATickThatIsWriting) {
    std::string path = directory / "busy.trace";
    use(true, path);
    outPort(timerCommandPort, 0x36);
    outPort(timerDataPort, 1260 & 0xFF);  // the fastest rate the program uses
    outPort(timerDataPort, 1260 >> 8);
    ticksSeen = 0;
    setInterruptVector(timerTickInterrupt, sendOnTick);
    startTimerThread();
    int cycles = 0;
    while (ticksSeen < 40 || cycles < 40) {
        ASSERT_TRUE(attachDevice(freeAddress));
        detachDevice();
        ++cycles;
    }
    stopTimerThread();
    setInterruptVector(timerTickInterrupt, nullptr);
    timerReset();
    // Whatever was cut off, the last trace holds only whole register bytes of frames.
    for (uint8_t byte : fileBytes(path)) EXPECT_LE(byte, 3);
}
}  // namespace
