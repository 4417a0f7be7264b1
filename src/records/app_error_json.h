/*
 * Maps AppError to an object with the keys id, message and timestamp, spelled independently of the
 * member names.
 */
#pragma once

#include "json/record.h"
#include "records/app_error.h"

template <>
struct dravik::json::Record<dravik::AppError> {
  static constexpr std::string_view name = "AppError";
  static constexpr auto fields =
      std::make_tuple(field("id", &AppError::id), field("message", &AppError::message),
                      field("timestamp", &AppError::timestamp));
};
