// The whole stage framework.
#pragma once

#include "foundation/pipeline_compound.h"
#include "foundation/pipeline_core.h"
#include "foundation/pipeline_stages.h"
