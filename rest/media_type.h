// Media types as they appear in Content-Type and Accept headers: "type/subtype; name=value".
//
//   util::Result<rest::MediaType> mt = rest::ParseMediaType("Application/JSON; charset=utf-8");
//   // mt->type "application/json", mt->params {{"charset", "utf-8"}}
#ifndef REST_MEDIA_TYPE_H_
#define REST_MEDIA_TYPE_H_

#include <map>
#include <string>
#include <string_view>

#include "util/error.h"

namespace rest {

struct MediaType {
  std::string type;                           // "type/subtype", lower-cased
  std::map<std::string, std::string> params;  // names lower-cased, values unquoted
};

// Parses one media type with its parameters (RFC 7231 section 3.1.1.1: tokens, a quoted string
// for a value). Fails with a parse error that names the fault: no media type, no "/" after the
// type, no subtype, stray text after the subtype, a malformed or repeated parameter.
util::Result<MediaType> ParseMediaType(std::string_view text);

}  // namespace rest

#endif  // REST_MEDIA_TYPE_H_
