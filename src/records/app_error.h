#pragma once

#include <string>

#include "base/datetime.h"

namespace dravik {

// One user-visible error in the state's error list; removed by its id.
struct AppError {
  std::string id;
  std::string message;
  DateTime timestamp;

  friend bool operator==(const AppError&, const AppError&) = default;
};

AppError new_app_error(std::string message);

}  // namespace dravik
