// The factories of the sub-collectors built above the topology layer.
#pragma once

// Sets every such factory; called once before any broker collector starts.
void ZVX_RegisterSubCollectors();
