/*
 * Builds errors from a message, a fresh id and the current UTC time.
 */
#include "records/app_error.h"

#include "base/uuid.h"

namespace dravik {

AppError new_app_error(std::string message) {
  return AppError{new_uuid_v4(), std::move(message), utc_now()};
}

}  // namespace dravik
