#pragma once

#include <string>

#include "json/datetime.h"
#include "json/record.h"

namespace dravik {

// One user-visible error in the state's error list; removed by its id.
struct AppError {
  std::string id;
  std::string message;
  json::DateTime timestamp;

  friend bool operator==(const AppError&, const AppError&) = default;
};

// A new random (version 4) UUID in its 36-character hyphenated form.
std::string new_uuid_v4();

AppError new_app_error(std::string message);

}  // namespace dravik

template <>
struct dravik::json::Record<dravik::AppError> {
  static constexpr std::string_view name = "AppError";
  static constexpr auto fields = std::make_tuple(field("id", &AppError::id),
                                                 field("message", &AppError::message),
                                                 field("timestamp", &AppError::timestamp));
};
