// A base header of the server that includes a layer above base: the layer check must refuse it.
#pragma once
#include "session/session.h"
