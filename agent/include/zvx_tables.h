// Init functions of the attribute-group tables linked into the agent.
#pragma once

// Calls the init function of every table, in the fixed order; results ignored.
void ZVX_LoadTables();
