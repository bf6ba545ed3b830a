// The terminal writer against a real pseudo-terminal: with the terminal's output stopped,
// writing never blocks and what waits reaches the terminal whole and in order once it takes
// again; past the writer's bound what waits is given up, and the writer says once that the
// screen must be drawn whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/host/terminal/terminal.h"

namespace {
class TerminalWriter : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios raw;
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        fcntl(master, F_SETFL, O_NONBLOCK);
        tty::terminal.cursesFd = dup(slave);
        tty::terminal.output = fdopen(tty::terminal.cursesFd, "w");
        ASSERT_NE(tty::terminal.output, nullptr);
        ASSERT_TRUE(tty::startWriter(tty::terminal.cursesFd));
    }
    void TearDown() override {
        tty::endWriter();
        if (tty::terminal.output) std::fclose(tty::terminal.output);
        tty::terminal.output = nullptr;
        close(slave);
        close(master);
    }

    // Writes as ncurses does, into its descriptor, and lets the writer move it on.
    void write(const std::string& bytes) {
        std::fwrite(bytes.data(), 1, bytes.size(), tty::terminal.output);
        tty::pumpOutput();
    }

    // Lets the terminal take everything, reading what it shows meanwhile.
    std::string drain() {
        std::string shown;
        for (int quiet = 0; quiet < 50;) {
            tty::pumpOutput();
            char buffer[65536];
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) {
                shown.append(buffer, static_cast<size_t>(n));
                quiet = 0;
            } else if (!tty::outputWaiting()) {
                ++quiet;
                poll(nullptr, 0, 1);
            }
        }
        return shown;
    }

    int master = -1, slave = -1;
};

std::string numbered(size_t length) {
    std::string text;
    for (size_t k = 0; text.size() < length; ++k) text += std::to_string(k) + ";";
    return text;
}
}  // namespace

TEST_F(TerminalWriter, WhatWaitsForAStoppedTerminalArrivesWholeAndInOrder) {
    tcflow(slave, TCOOFF);
    std::string sent;
    for (int frame = 0; frame < 8; ++frame) {  // 80 KB: far more than the stopped pty takes
        std::string bytes = numbered(10000) + "|";
        write(bytes);
        sent += bytes;
    }
    EXPECT_TRUE(tty::outputWaiting());
    tcflow(slave, TCOON);
    EXPECT_EQ(drain(), sent);
    EXPECT_FALSE(tty::outputWaiting());
    EXPECT_FALSE(tty::takeOutputGivenUp());
}

TEST_F(TerminalWriter, PastItsBoundWhatWaitsIsGivenUpAndTheScreenDrawnWhole) {
    tcflow(slave, TCOOFF);
    std::string piece = numbered(16384);
    for (int k = 0; k < 64; ++k) write(piece);  // 1 MiB, four times the bound
    write("tail");
    EXPECT_TRUE(tty::outputWaiting());
    EXPECT_FALSE(tty::takeOutputGivenUp()) << "not while bytes still wait";
    tcflow(slave, TCOON);
    std::string shown = drain();
    EXPECT_LT(shown.size(), 64 * piece.size());
    EXPECT_TRUE(shown.ends_with("tail"));
    EXPECT_TRUE(tty::takeOutputGivenUp());
    EXPECT_FALSE(tty::takeOutputGivenUp()) << "said once";
    write("after");
    EXPECT_EQ(drain(), "after");
}
