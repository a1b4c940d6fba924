// One Vulkan 1.3 instance for the whole test program on lavapipe (pinned with
// VK_ICD_FILENAMES) under the validation layer with synchronization
// validation, and an error-counting messenger made after the instance (one
// chained into the instance's create info only sees its creation and
// destruction). Each test gets a device context made by vk::Context::make
// with vkCreateDevice as the frontend's device maker and counting queue
// locks; it ends with no validation error and as many locks and unlocks as
// submissions. Without lavapipe the tests fail: they never skip.
#pragma once

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "render/vulkan/context.h"

namespace vesk::test {

class VulkanInstance {
 public:
  static constexpr char lavapipe[] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

  // Never destroyed: destroying the instance unloads the driver and the layer,
  // whose leftovers LeakSanitizer then reports from modules it cannot name.
  static VulkanInstance& get() {
    static VulkanInstance* instance = new VulkanInstance;
    return *instance;
  }
  VkInstance instance = VK_NULL_HANDLE;
  std::string failure;  // why there is no instance
  std::atomic<int> errors{0};

 private:
  VulkanInstance() {
    if (!std::filesystem::exists(lavapipe)) {
      failure = std::string("lavapipe is not installed (") + lavapipe + ")";
      return;
    }
    setenv("VK_ICD_FILENAMES", lavapipe, 1);
    const char* layers[] = {"VK_LAYER_KHRONOS_validation"};
    const char* extensions[] = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME, VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME,
                                VK_KHR_SURFACE_EXTENSION_NAME};
    const VkValidationFeatureEnableEXT enables[] = {VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT};
    auto features = vk::record<VkValidationFeaturesEXT>(VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT);
    features.enabledValidationFeatureCount = 1;
    features.pEnabledValidationFeatures = enables;
    auto app = vk::record<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    app.pApplicationName = "vesk tests";
    app.apiVersion = VK_API_VERSION_1_3;
    auto info = vk::record<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    info.pNext = &features;
    info.pApplicationInfo = &app;
    info.enabledLayerCount = 1;
    info.ppEnabledLayerNames = layers;
    info.enabledExtensionCount = 3;
    info.ppEnabledExtensionNames = extensions;
    if (VkResult r = vkCreateInstance(&info, nullptr, &instance)) {
      failure = "no Vulkan 1.3 instance with the validation layer (" + std::to_string(r) + ")";
      instance = VK_NULL_HANDLE;
      return;
    }
    auto make = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance, "vkCreateDebugUtilsMessengerEXT"));
    auto messenger_info = vk::record<VkDebugUtilsMessengerCreateInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
    messenger_info.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    messenger_info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                                 VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                                 VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    messenger_info.pfnUserCallback = message;
    messenger_info.pUserData = this;
    if (!make || make(instance, &messenger_info, nullptr, &messenger_) != VK_SUCCESS)
      failure = "no debug messenger";
  }
  static VkBool32 VKAPI_CALL message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                     VkDebugUtilsMessageTypeFlagsEXT, const VkDebugUtilsMessengerCallbackDataEXT* data,
                                     void* self) {
    bool error = severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    if (error) ++static_cast<VulkanInstance*>(self)->errors;
    std::fprintf(stderr, "validation %s: %s\n", error ? "error" : "warning", data->pMessage);
    return VK_FALSE;
  }

  VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
};

class VulkanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VulkanInstance& v = VulkanInstance::get();
    ASSERT_EQ(v.failure, "");
    errors_at_start_ = v.errors;
    ASSERT_NO_FATAL_FAILURE(make_context());
  }
  void TearDown() override {
    end_context();
    EXPECT_EQ(VulkanInstance::get().errors - errors_at_start_, 0) << "validation errors";
  }

  // A new context on a new device, for tests that want several.
  void make_context() {
    std::string error;
    context = vk::Context::make(
        vkGetInstanceProcAddr, VulkanInstance::get().instance, VK_NULL_HANDLE, VK_NULL_HANDLE,
        [this](VkPhysicalDevice card, const VkDeviceCreateInfo& info) {
          VkDevice d = VK_NULL_HANDLE;
          if (vkCreateDevice(card, &info, nullptr, &d) != VK_SUCCESS) return VkDevice(VK_NULL_HANDLE);
          device = d;
          return d;
        },
        error);
    ASSERT_NE(context, nullptr) << error;
    locks = unlocks = 0;
    context->queue_lock = [this] { ++locks; };
    context->queue_unlock = [this] { ++unlocks; };
  }
  // Destroys the context, then the device it leaves to its maker.
  void end_context() {
    if (!context) return;
    uint64_t submissions = context->submissions;
    EXPECT_EQ(uint64_t(locks), submissions);
    EXPECT_EQ(uint64_t(unlocks), submissions);
    context.reset();
    if (device) {
      EXPECT_EQ(vkDeviceWaitIdle(device), VK_SUCCESS);  // still alive
      vkDestroyDevice(device, nullptr);
    }
    device = VK_NULL_HANDLE;
  }

  std::unique_ptr<vk::Context> context;
  VkDevice device = VK_NULL_HANDLE;
  int locks = 0, unlocks = 0;

 private:
  int errors_at_start_ = 0;
};

// The w x h image drawn by the commands in cmd, copied into a host buffer
// that the host may read once this returns (the frame drained).
inline void read_back_image(vk::Context& c, VkCommandBuffer cmd, vk::Image& image, vk::Buffer& readback, uint32_t w,
                            uint32_t h) {
  constexpr vk::ImageState transfer_source{VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT,
                                           VK_ACCESS_2_TRANSFER_READ_BIT};
  c.image_barrier(cmd, image, transfer_source);
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {w, h, 1};
  c.vkd.vkCmdCopyImageToBuffer(cmd, image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer, 1, &copy);
  c.memory_barrier(cmd, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                   VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT);
  c.drain();
}

}  // namespace vesk::test
