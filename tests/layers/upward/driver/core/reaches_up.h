// A core header that includes a layer above core: the layer check must refuse it.
#pragma once
#include "exec/exec.h"
