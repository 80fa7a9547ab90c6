// Init functions of the attribute-group tables linked into the agent.
#pragma once

// Calls the init function of every table, in the fixed order; results ignored.
// Run by the framework's loop (the agent's loader), after the collector threads
// started.
void ZVX_LoadTables();
// Sets the push points of the event tables (broker, flow and product events);
// called once before any thread that pushes starts.
void ZVX_PublishEventPushes();
