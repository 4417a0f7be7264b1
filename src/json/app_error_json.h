/*
 * Ties AppError's members to their JSON names, in the order in which they are written as text.
 */
#pragma once

#include "json/app_error.h"
#include "json/record.h"

template <>
struct dravik::json::Record<dravik::AppError> {
  static constexpr std::string_view name = "AppError";
  static constexpr auto fields =
      std::make_tuple(field("id", &AppError::id), field("message", &AppError::message),
                      field("timestamp", &AppError::timestamp));
};
