#pragma once
// The software GPU device: one include for its public objects.

#include "platform/sgpu/command_list.h"
#include "platform/sgpu/debug.h"
#include "platform/sgpu/descriptors.h"
#include "platform/sgpu/device.h"
#include "platform/sgpu/factory.h"
#include "platform/sgpu/pipeline.h"
#include "platform/sgpu/queue.h"
#include "platform/sgpu/resource.h"
#include "platform/sgpu/root_signature.h"
#include "platform/sgpu/swap_chain.h"
#include "platform/sgpu/sync.h"
