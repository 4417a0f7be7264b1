#include "conversation/pipeline.h"

#include <atomic>

namespace dravik::conversation {
namespace {

std::atomic<Generation>& generation() {
  static std::atomic<Generation> value{0};
  return value;
}

}  // namespace

Generation current_generation() { return generation().load(); }

ConversationPipeline& conversation_pipeline() {
  static ConversationPipeline pipeline;
  return pipeline;
}

ToolServers& tool_servers() {
  static ToolServers servers;
  return servers;
}

}  // namespace dravik::conversation
