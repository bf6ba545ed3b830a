// Main sequence: command line, engine, initial state, screen, main loop, and the way out.
#include "start_end.h"

#include "command_line.h"
#include "console/console.h"
#include "console/main_loop.h"
#include "console/screen.h"
#include "lamp_chain.h"
#include "link.h"
#include "listen.h"
#include "patterns/slots.h"
#include "platform/device/device.h"
#include "platform/heard_beat.h"
#include "platform/link_session.h"
#include "platform/ports.h"
#include "playback.h"
#include "tempo.h"

void initState() {
    clearAllSlots();
    delayIndex = 9;
    speedFactor = 4;
    // Reads the table through the index set above, so delayIndex has to be assigned first.
    stepDelay = delayTable[delayIndex];
    // The mode goes out before the count, because the timer takes the count's bytes in the order
    // named here. With speedFactor 4 the rate is 4 x 18.2, about 73 ticks a second.
    outPort(timerCommandPort, 0x36);  // channel 0, low then high byte, mode 3, binary
    setTimerRate();
    resetTempo();
    resetLink();
    setBlackout(0);
    manualMode = 0;
    randomMode = 0;
    slotTable[randomSlot].count = 1;
    slotTable[randomSlot].name = "Random";
    slotTable[manualSlot].count = 1;
    slotTable[manualSlot].name = "Manual";
}

void showClosingScreen() {
    // Widened to the full 80 x 25 first, so that clearing covers the whole screen and not just a
    // smaller window left set.
    setWindow(1, 1, 80, 25);
    setTextColor(lightGrey);
    clearWindow();
    writeLine("Messaggio satanico:");
    writeLine("");
    writeLine(closingLine);
}

int vlxiMain() {
    resetConsole();
    // A false result ends the run with exit code 0, before the device or the tick handler is
    // touched.
    if (!parseCommandLine()) return 0;
    if (!attachDevice(devicePort)) return 1;
    installTickHandler();
    initState();
    drawScreen();
    // Link is switched on after initState, since its resetLink would otherwise follow the switch.
    if (linkWantedAtStart()) switchLink(true);
    if (listeningWantedAtStart()) toggleListening();
    runMainLoop();
    // The handler goes before the device is detached, so that no tick plays a step in between.
    removeTickHandler();
    showClosingScreen();
    detachDevice();
    return 0;
}
