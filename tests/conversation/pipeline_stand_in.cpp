// The conversation listener's accessors, as its feature will define them, for the output
// tests until that feature is part of the build: the pipeline and the MCP servers as plain
// process-wide records, and the generation that a reset moves on.

#include <atomic>

#include "conversation/pipeline.h"
#include "conversation/output_world.h"

namespace dravik::conversation {
namespace {
std::atomic<Generation> g_generation{1};
}  // namespace

Generation current_generation() { return g_generation.load(); }

Generation advance_generation() { return ++g_generation; }

ConversationPipeline& conversation_pipeline() {
  static ConversationPipeline pipeline;
  return pipeline;
}

ToolServers& tool_servers() {
  static ToolServers servers;
  return servers;
}

}  // namespace dravik::conversation
