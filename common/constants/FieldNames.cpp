#include "common/constants/FieldNames.h"
