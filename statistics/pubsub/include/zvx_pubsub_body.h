// A publish/subscribe statistics body read in one pass over its parse events
// (no tree), straight into the values a sample of its list reads: the
// attributes of the elements found as the tree's paths find them (the first
// ExecutionGroup under the root, its first DynamicSubscriptionEngine, that
// one's first ReportResponse and in it the first of each statistics element;
// every Group and Topic of the first MulticastStatistics, with the first Group
// of each Topic), each read through the sample's field tables as
// getTableValues reads it from the element's node.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zvx_pubsub_samples.h"

class ZVX_PubSub_Body {
 public:
  // Reads what a sample of list (ZVX_PubSubListOf) reads of the body's text
  // (the reader and checks of a tree parse); false, with nothing to be used,
  // when it does not parse or cannot be read so. What it held before is
  // overwritten, its room kept.
  bool read(const char* data, uint32_t length, int list);
  // The list read for.
  int list() const { return readFor; }
  // An ExecutionGroup under the root.
  bool hasGroup() const { return seen[kEG]; }
  // ExecutionGroup.@label; null when absent.
  const char* label() const { return labelPresent ? labelText.c_str() : nullptr; }
  // Whether it holds every element a sample of its list reads at its first
  // index (a body without one is read through its tree, for its messages).
  bool complete() const;

  // The values. The time stamp: of ExecutionGroupWideStatistics (Statistics)
  // or of MulticastStatistics (the multicast lists).
  const char* stamp() const { return stampText; }
  const PubSubCounters& counters() const { return statistics; }  // Statistics
  const McCounters& summary() const { return firstTopic; }       // Multicast/Summary
  size_t groupCount() const { return groupsUsed; }                // Multicast/Groups
  const PubSubGroupFields& group(size_t i) const { return groups[i]; }
  size_t topicCount() const { return topicsUsed; }                // Multicast/Topics
  const PubSubTopicFields& topic(size_t i) const { return topics[i]; }

 private:
  friend class ZVX_PubSub_BodyReader;
  // The elements followed, by their place in the chain.
  enum Place { kNone, kDocument, kRoot, kEG, kDSE, kRR, kWide, kClient, kNeighbour, kMC, kTopic, kPlaces };

  int readFor = -1;
  bool seen[kPlaces] = {};
  size_t mcTopics = 0;  // Topic elements of the MulticastStatistics
  char stampText[kPubSubStampSize] = {};
  PubSubCounters statistics{};
  McCounters firstTopic{};
  std::vector<PubSubGroupFields> groups;  // used: groupsUsed
  size_t groupsUsed = 0;
  std::vector<PubSubTopicFields> topics;  // used: topicsUsed
  size_t topicsUsed = 0;
  std::string labelText;
  bool labelPresent = false;
};
