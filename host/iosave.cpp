/*
 * Holds the out-of-line virtual destructors of the stream and callback interfaces.
 */
#include "host/iosave.h"

PostLoadCallback::~PostLoadCallback() = default;
ISave::~ISave() = default;
ILoad::~ILoad() = default;
