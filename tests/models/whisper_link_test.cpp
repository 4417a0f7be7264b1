/*
 * Checks that the linked whisper.cpp has the expected processor features and answers a missing
 * model file with null.
 */
#include <gtest/gtest.h>
#include <whisper.h>

#include <string>

namespace {

TEST(WhisperLink, ReportsTheCpuFeaturesItWasBuiltFor) {
  const char* info = whisper_print_system_info();
  ASSERT_NE(info, nullptr);
  std::string text(info);
  // Built without -march=native, but for AVX2 and FMA.
  EXPECT_NE(text.find("AVX2 = 1"), std::string::npos) << text;
  EXPECT_NE(text.find("FMA = 1"), std::string::npos) << text;
  // Code built with AVX512 would stop with an illegal instruction on processors that lack it, so
  // it must be off.
  EXPECT_EQ(text.find("AVX512 = 1"), std::string::npos) << text;
}

TEST(WhisperLink, FailsToInitialiseFromAMissingModelFile) {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  whisper_context* context =
      whisper_init_from_file_with_params("/nonexistent/dravik/ggml-missing.bin", params);
  EXPECT_EQ(context, nullptr);
  if (context != nullptr) whisper_free(context);
}

}  // namespace
