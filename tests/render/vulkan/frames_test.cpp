// The two frames in flight on lavapipe: beginning, submitting, waiting and
// the deferred functions, with a few entries of the function table watched.
#include <string>
#include <vector>

#include "vulkan_fixture.h"

namespace vesk::vk {
namespace {

// Calls seen through wrapped entries of the context's table.
struct Watched {
  // The real entries, kept by watch so that the wrappers below can pass each call on to lavapipe.
  PFN_vkBeginCommandBuffer begin = nullptr;
  PFN_vkResetDescriptorPool reset_pool = nullptr;
  PFN_vkQueueSubmit2 submit = nullptr;
  int begins = 0, pool_resets = 0;
  // One inner list for each VkSubmitInfo2, not for each call: a call with two infos adds two
  // lists, in the order the queue takes them.
  std::vector<std::vector<VkCommandBuffer>> submissions;
};
// Entries of a Vulkan function table are plain function pointers with no room for user data, so
// the wrappers can only find their counts and the real entries in a global.
Watched watched;

VkResult VKAPI_CALL counted_begin(VkCommandBuffer cmd, const VkCommandBufferBeginInfo* info) {
  ++watched.begins;
  return watched.begin(cmd, info);
}
VkResult VKAPI_CALL counted_reset(VkDevice d, VkDescriptorPool p, VkDescriptorPoolResetFlags f) {
  ++watched.pool_resets;
  return watched.reset_pool(d, p, f);
}
// Copies the command buffer handles before passing the call on, because the caller's arrays need
// only live as long as the call. The fence goes through unchanged, so waiting on the frame still
// works.
VkResult VKAPI_CALL seen_submit(VkQueue q, uint32_t count, const VkSubmitInfo2* infos, VkFence fence) {
  for (uint32_t i = 0; i < count; ++i) {
    std::vector<VkCommandBuffer> buffers;
    for (uint32_t b = 0; b < infos[i].commandBufferInfoCount; ++b)
      buffers.push_back(infos[i].pCommandBufferInfos[b].commandBuffer);
    watched.submissions.push_back(buffers);
  }
  return watched.submit(q, count, infos, fence);
}

// Clears what an earlier case counted, and must save the real entries before replacing them. Call
// it once for each context: a second call would save the wrappers as the real entries, and each
// would then call itself without end.
void watch(Context& c) {
  watched = Watched{};
  watched.begin = c.vkd.vkBeginCommandBuffer;
  watched.reset_pool = c.vkd.vkResetDescriptorPool;
  watched.submit = c.vkd.vkQueueSubmit2;
  c.vkd.vkBeginCommandBuffer = counted_begin;
  c.vkd.vkResetDescriptorPool = counted_reset;
  c.vkd.vkQueueSubmit2 = seen_submit;
}

// What the frontend's hand-over does after drawing a frame.
void hand_over(Context& c) {
  // Begins the frame's buffer if the test has not; if it has, this hands back the open one and
  // changes nothing.
  c.commands();
  c.submit(c.frame(), VK_NULL_HANDLE, VK_NULL_HANDLE);
  // Flips between frames 0 and 1. The reset is then asked of the frame now current, not the one
  // just submitted, and is carried out when that frame next begins.
  c.current_frame ^= 1;
  c.frame().reset_pending = true;
}

using VulkanFrames = test::VulkanTest;
using VulkanContext = test::VulkanTest;

// What make found and made on lavapipe, a 1.3 card.
TEST_F(VulkanContext, MadeOnLavapipe) {
  Context& c = *context;
  EXPECT_NE(c.card_name.find("llvmpipe"), std::string::npos) << c.card_name;
  EXPECT_TRUE(c.vulkan_13);
  EXPECT_EQ(c.api_version, VK_API_VERSION_1_3);
  EXPECT_NE(c.queue, VK_NULL_HANDLE);
  EXPECT_EQ(c.device, device);
  for (const char* name : c.device_extension_names)  // nothing that 1.3 has in its core but dynamic rendering
    EXPECT_TRUE(std::string(name) == "VK_KHR_dynamic_rendering" || std::string(name) == "VK_EXT_depth_clip_control")
        << name;
  EXPECT_NE(c.vkd.vkQueueSubmit2, nullptr);
  EXPECT_NE(c.vkd.vkCmdBeginRendering, nullptr);
  EXPECT_NE(c.vkd.vkCmdWriteTimestamp2, nullptr);
  EXPECT_GT(c.memory_properties.memoryTypeCount, 0u);
  for (const Frame& f : c.frames) {
    EXPECT_NE(f.pool, VK_NULL_HANDLE);
    // They must be two buffers, since both can be recorded for one frame and go into the same
    // submission.
    EXPECT_NE(f.commands, f.upload_commands);
    EXPECT_NE(f.fence, VK_NULL_HANDLE);
    EXPECT_NE(f.descriptor_pool, VK_NULL_HANDLE);
  }
}

// Each row drives one context through a short life. The lambdas capture nothing, so they convert
// to plain function pointers. Deferred functions hold a reference to a local count, so each row
// has to drain before it returns.
TEST_F(VulkanFrames, EdgeCases) {
  struct Case {
    const char* what;
    void (*run)(Context& c);
  };
  const Case cases[] = {
      {"commands twice gives one buffer begun once",
       [](Context& c) {
         VkCommandBuffer a = c.commands(), b = c.commands();
         EXPECT_EQ(a, b);
         EXPECT_EQ(a, c.frame().commands);
         EXPECT_EQ(watched.begins, 1);
         c.drain();
       }},
      {"a frame never begun is not submitted by drain, its functions run",
       [](Context& c) {
         int ran = 0;
         c.defer([&ran] { ++ran; });
         c.drain();
         EXPECT_EQ(ran, 1);
         EXPECT_EQ(c.submissions, 0u);
         EXPECT_TRUE(watched.submissions.empty());
       }},
      {"wait_frame of a frame never submitted returns at once and keeps its functions",
       [](Context& c) {
         int ran = 0;
         c.defer([&ran] { ++ran; });
         c.wait_frame(c.frame());
         c.wait_frame(c.frames[1]);
         // Waiting alone leaves the function queued, on this frame as on the other; the drain
         // below is what runs it.
         EXPECT_EQ(ran, 0);
         EXPECT_EQ(c.frame().deferred.size(), 1u);
         c.drain();
         EXPECT_EQ(ran, 1);
       }},
      {"after drain the next commands resets neither pool nor upload buffers",
       [](Context& c) {
         // Cleared by hand so that neither the upload below nor the later commands() has a reset
         // to carry out.
         c.frame().reset_pending = false;
         Upload first = c.upload_space(100, 4);
         c.drain();
         int resets = watched.pool_resets;
         c.commands();
         EXPECT_EQ(watched.pool_resets, resets);
         EXPECT_EQ(c.frame().uploads_in_use, 1u);
         Upload second = c.upload_space(100, 4);
         EXPECT_EQ(second.buffer, first.buffer);
         // The space goes on from where the first piece ended: 100 is already a multiple of 4, so
         // nothing is skipped.
         EXPECT_EQ(second.offset, 100u);
         c.drain();
       }},
      {"a function deferred in frame A runs when A begins again, not at B",
       [](Context& c) {
         int ran = 0;
         c.commands();
         c.defer([&ran] { ++ran; });
         hand_over(c);  // A submitted, B current
         c.commands();  // B begins
         EXPECT_EQ(ran, 0);
         // Read after B has begun, because hand_over asked for a reset of B as well. The one reset
         // counted below is therefore A's alone.
         int resets = watched.pool_resets;
         hand_over(c);  // B submitted, A current
         EXPECT_EQ(ran, 0);
         c.commands();  // A begins again: its fence waited, its functions run, its pool reset
         EXPECT_EQ(ran, 1);
         EXPECT_EQ(watched.pool_resets, resets + 1);
         c.drain();
       }},
      {"the upload command buffer comes first in the submission",
       [](Context& c) {
         VkCommandBuffer main = c.commands();
         Frame& f = c.frame();
         // Plays the part of a recorded upload: the buffer is begun and the flag set by hand,
         // which is the state submit looks at when it puts the list together.
         auto begin = record<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
         begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
         ASSERT_EQ(c.vkd.vkBeginCommandBuffer(f.upload_commands, &begin), VK_SUCCESS);
         f.upload_recording = true;
         c.submit(f, VK_NULL_HANDLE, VK_NULL_HANDLE);
         ASSERT_EQ(watched.submissions.size(), 1u);
         EXPECT_EQ(watched.submissions[0], (std::vector<VkCommandBuffer>{f.upload_commands, main}));
         EXPECT_EQ(f.submission, 1u);
         EXPECT_FALSE(f.upload_recording);
         c.drain();
         // Without uploads, the main one alone.
         c.commands();
         c.submit(f, VK_NULL_HANDLE, VK_NULL_HANDLE);
         // Index 1 holds only if the drain above submitted nothing more for a frame already
         // submitted. The handle is main again because submit, unlike hand_over, does not change
         // the current frame.
         EXPECT_EQ(watched.submissions[1], std::vector<VkCommandBuffer>{main});
         EXPECT_EQ(f.submission, 2u);
         c.drain();
       }},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    // A new context for each row, so that submission counts and deferred lists start empty. watch
    // comes after make_context because it wraps the table of that very context.
    end_context();
    ASSERT_NO_FATAL_FAILURE(make_context());
    watch(*context);
    row.run(*context);
  }
}

// Frame sets come from the frame's pool; a pass with no images binds one.
TEST_F(VulkanFrames, FrameSetsAndDeferredDestruction) {
  Context& c = *context;
  auto info = record<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  VkDescriptorSetLayout layout;
  ASSERT_EQ(c.vkd.vkCreateDescriptorSetLayout(c.device, &info, nullptr, &layout), VK_SUCCESS);
  for (int i = 0; i < 256; ++i) EXPECT_NE(c.frame_set(layout), VK_NULL_HANDLE);  // the pool's whole room
  // Two hand-overs go from frame 0 to 1 and back, leaving frame 0 with its reset pending.
  hand_over(c);
  hand_over(c);
  c.commands();  // frame 0 again: its pool starts afresh
  EXPECT_NE(c.frame_set(layout), VK_NULL_HANDLE);
  // The layout is captured by value, as the function runs later, in the drain.
  c.defer([&c, layout] { c.vkd.vkDestroyDescriptorSetLayout(c.device, layout, nullptr); });
  c.drain();
}

}  // namespace
}  // namespace vesk::vk
