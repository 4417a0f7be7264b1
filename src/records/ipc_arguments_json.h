/*
 * Maps the arguments of the pages' commands to the JSON keys they arrive under. Each Record ties a
 * key to a struct member, and ReadFileArguments nests ReadFileOptions, while EventArguments relies
 * on the codec of Event. Keys equal the member names except where a field is renamed.
 */
#pragma once

// The JSON form of the commands' arguments: the keys their handlers read.

#include "json/api.h"
#include "records/events_json.h"
#include "records/ipc_arguments.h"

namespace dravik::json {

template <>
struct Record<EventArguments> {
  static constexpr std::string_view name = "EventArguments";
  static constexpr auto fields = std::make_tuple(field("event", &EventArguments::event));
};
template <>
struct Record<ReadFileOptions> {
  static constexpr std::string_view name = "ReadFileOptions";
  // The page's key is "baseDir", not the member's name: {"baseDir":"AppData"} sets `base_dir` to
  // "AppData".
  static constexpr auto fields =
      std::make_tuple(field("base_dir", &ReadFileOptions::base_dir).rename("baseDir").or_empty());
};
template <>
struct Record<ReadFileArguments> {
  static constexpr std::string_view name = "ReadFileArguments";
  // Two levels are optional here: the whole `options` value, and `base_dir` within it.
  static constexpr auto fields =
      std::make_tuple(field("path", &ReadFileArguments::path),
                      field("options", &ReadFileArguments::options).or_empty());
};
template <>
struct Record<OpenUrlArguments> {
  static constexpr std::string_view name = "OpenUrlArguments";
  static constexpr auto fields = std::make_tuple(field("url", &OpenUrlArguments::url),
                                                 field("with", &OpenUrlArguments::with).or_empty());
};
template <>
struct Record<OpenPathArguments> {
  static constexpr std::string_view name = "OpenPathArguments";
  static constexpr auto fields = std::make_tuple(
      field("path", &OpenPathArguments::path), field("with", &OpenPathArguments::with).or_empty());
};
template <>
struct Record<EnvelopeArguments> {
  static constexpr std::string_view name = "EnvelopeArguments";
  static constexpr auto fields = std::make_tuple(field("envelope", &EnvelopeArguments::envelope));
};
template <>
struct Record<BreadcrumbArguments> {
  // The member is a plain JSON value, so this record sets no structure for the breadcrumb, whereas
  // the envelope above is a string.
  static constexpr std::string_view name = "BreadcrumbArguments";
  static constexpr auto fields =
      std::make_tuple(field("breadcrumb", &BreadcrumbArguments::breadcrumb));
};

}  // namespace dravik::json
