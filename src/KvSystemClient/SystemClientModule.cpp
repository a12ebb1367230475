// The loadable system client library. Everything it exports (the flat
// entry and the class API) comes from KvSystemClientApi, linked whole;
// loading it does nothing beyond that.
#include "KvSystemClient/SystemClientEntry.h"
