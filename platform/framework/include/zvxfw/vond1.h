// Host information for subnode registration.
#pragma once

extern "C" {
// Host name (the short name as gethostname gives it).
char* VOND1_GetInfo(void);
// Location: always "" here.
char* VOND1_GetLocation(void);
// The first non-loopback IPv4 address of the host, else "127.0.0.1".
char* VOND1_GetAddress(void);
}
