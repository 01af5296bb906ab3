#pragma once

class QWidget;

// Enter and the keypad's Enter press the push button that has the focus, as on Windows. No
// button becomes a default button: Enter anywhere else is left to the control that has it.
// Covers the push buttons inside the window at the time of the call.
void enterPressesFocusedButton(QWidget *window);
