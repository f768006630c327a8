// Records shared by several record families: metadata, selector terms, page blocks, and the
// text-to-text map type.
#ifndef VASTREL_INTERNAL_MODELS_COMMON_H_
#define VASTREL_INTERNAL_MODELS_COMMON_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "util/rfc3339.h"
#include "vastrel/internal/models/record.h"

namespace vastrel::models {

// Text keys to text values.
using V1StringMapEntry = std::map<std::string, std::string>;

// The metadata block of workloads, network policies, volume claims and instances.
struct V1Metadata {
  std::optional<V1StringMapEntry> Annotations{};
  std::optional<util::Time> CreatedAt{};
  std::optional<util::Time> DeleteRequestedAt{};
  std::optional<V1StringMapEntry> Labels{};
  std::optional<util::Time> UpdatedAt{};
  std::string Version{};

  static constexpr std::string_view kRecordName = "V1Metadata";
  static auto Fields() {
    using Self = V1Metadata;
    return std::make_tuple(VASTREL_FIELD(Annotations, "annotations", kIfSet),
                           VASTREL_FIELD(CreatedAt, "createdAt", kIfSet, kDateTime),
                           VASTREL_FIELD(DeleteRequestedAt, "deleteRequestedAt", kIfSet, kDateTime),
                           VASTREL_FIELD(Labels, "labels", kIfSet),
                           VASTREL_FIELD(UpdatedAt, "updatedAt", kIfSet, kDateTime),
                           VASTREL_FIELD(Version, "version", kIfSet));
  }
};

// One selector term: objects whose `Key` stands in relation `Operator` to `Values`.
struct V1MatchExpression {
  std::string Key{};
  std::string Operator{};
  std::optional<std::vector<std::string>> Values{};

  static constexpr std::string_view kRecordName = "V1MatchExpression";
  static auto Fields() {
    using Self = V1MatchExpression;
    return std::make_tuple(VASTREL_FIELD(Key, "key", kIfSet),
                           VASTREL_FIELD(Operator, "operator", kIfSet),
                           VASTREL_FIELD(Values, "values", kAlways));
  }
};

// The page block of every list response (cursor based; `TotalCount` arrives as text).
struct PaginationPageInfo {
  std::string EndCursor{};
  bool HasNextPage = false;
  bool HasPreviousPage = false;
  std::string StartCursor{};
  std::string TotalCount{};

  static constexpr std::string_view kRecordName = "PaginationPageInfo";
  static auto Fields() {
    using Self = PaginationPageInfo;
    return std::make_tuple(VASTREL_FIELD(EndCursor, "endCursor", kIfSet),
                           VASTREL_FIELD(HasNextPage, "hasNextPage", kIfSet),
                           VASTREL_FIELD(HasPreviousPage, "hasPreviousPage", kIfSet),
                           VASTREL_FIELD(StartCursor, "startCursor", kIfSet),
                           VASTREL_FIELD(TotalCount, "totalCount", kIfSet));
  }
};

}  // namespace vastrel::models

#endif  // VASTREL_INTERNAL_MODELS_COMMON_H_
