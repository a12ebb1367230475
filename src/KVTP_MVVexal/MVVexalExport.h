// Marks what the device-model library exports: its classes whole and its
// two plain functions. Everything else stays inside the library.
#pragma once

#define KVTP_MVVEXAL_API __attribute__((visibility("default")))
