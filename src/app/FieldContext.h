#pragma once

#include "config/FieldContext.h"
#include "insertion/InsertionTypes.h"
