// Text checks of the runtime, shared by the agent and the dump tool's
// shared-memory model.
#pragma once

// True when text is a non-empty UUID-like identifier: hexadecimal digits and "-".
bool ZVX_IsUUIDText(const char* text);
