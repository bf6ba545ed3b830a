// Alt+W: the web page's signed-in sessions at the console, each ended by its digit, and a one-time
// sign-in link for a phone (P), as text and as a QR code.
#pragma once

void webPagesCommand();
