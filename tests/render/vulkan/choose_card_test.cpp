// The card choice over a scripted driver: a get_instance_proc_addr whose
// functions answer from a table of cards, and a device maker that keeps the
// description it is handed.
#include "render/vulkan/context.h"

#include <gtest/gtest.h>
#include <vulkan/vulkan_beta.h>

#include <cstring>
#include <string>
#include <vector>

namespace vesk::vk {
namespace {

// Tests the card choice of Context with no real driver behind it. A test fills the global cards,
// and the entry points given out by get_instance_proc_addr answer from that table, so it must be
// filled before a Context asks. A VkPhysicalDevice is here just a position in the table plus one.
// Where the device description matters, the maker is keep, which copies it into a Handed and
// returns no device, so take_device fails after the description is built. The tests then compare
// the card taken, the error text and that copy.
struct FakeFamily {
  VkQueueFlags flags;
  bool presents;
};

// The defaults describe a card that qualifies: discrete, Vulkan 1.3, with one graphics family that
// can present. A test therefore changes only the property it is about.
struct FakeCard {
  std::string name;
  VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
  uint32_t api = VK_API_VERSION_1_3;
  std::vector<std::string> extensions = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
  bool stores = true, rendering = true, sync2 = true, dynamic_state = true, query_reset = false;
  bool anisotropy = true, geometry = true, tessellation = true;
  std::vector<FakeFamily> families = {{VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_TRANSFER_BIT, true}};
  bool depth24 = true;  // both 24-bit depth formats have the four features
};

// The driver the fake functions answer from.
std::vector<FakeCard> cards;
// Any non-null value serves, as the fakes only compare it and do not look behind it.
VkSurfaceKHR const fake_surface = reinterpret_cast<VkSurfaceKHR>(uintptr_t(0x5f));

// Undoes handle: the value 2 gives cards[1]. The handle must not be null, as 0 - 1 would wrap
// round to an index far outside the table.
FakeCard& card_of(VkPhysicalDevice c) { return cards[reinterpret_cast<uintptr_t>(c) - 1]; }
// The plus one keeps the first card apart from VK_NULL_HANDLE: cards 0 and 1 get the values 1 and
// 2.
VkPhysicalDevice handle(size_t i) { return reinterpret_cast<VkPhysicalDevice>(uintptr_t(i + 1)); }

// Follows Vulkan's two-call pattern: a null out asks only for the number of cards, and a second
// call with an array fetches them.
VkResult VKAPI_CALL enumerate(VkInstance, uint32_t* count, VkPhysicalDevice* out) {
  // The loop reads *count as the room the caller has, so it must run before *count is overwritten
  // with the number of cards.
  if (out)
    for (uint32_t i = 0; i < *count && i < cards.size(); ++i) out[i] = handle(i);
  *count = uint32_t(cards.size());
  return VK_SUCCESS;
}

void VKAPI_CALL properties(VkPhysicalDevice c, VkPhysicalDeviceProperties* p) {
  *p = {};
  const FakeCard& card = card_of(c);
  p->apiVersion = card.api;
  p->deviceType = card.type;
  // snprintf cuts a long name to the array and still ends it with a zero byte.
  std::snprintf(p->deviceName, sizeof p->deviceName, "%s", card.name.c_str());
  // The same limit for all cards, even those with anisotropy off. The portability test expects 1.0
  // there, so the context must go by the feature and not by this limit alone.
  p->limits.maxSamplerAnisotropy = 16.0f;
}

// Fills the plain features, then whatever records the caller chained on. Fields that are not
// written here keep the value the caller gave them.
void VKAPI_CALL features2(VkPhysicalDevice c, VkPhysicalDeviceFeatures2* f) {
  const FakeCard& card = card_of(c);
  f->features.fragmentStoresAndAtomics = card.stores;
  f->features.samplerAnisotropy = card.anisotropy;
  f->features.geometryShader = card.geometry;
  f->features.tessellationShader = card.tessellation;
  f->features.independentBlend = VK_TRUE;
  // Vulkan's chained structures all begin with sType and pNext, so the chain can be walked through
  // this common header and each record cast to its real type once sType is known.
  for (auto* r = static_cast<VkBaseOutStructure*>(f->pNext); r; r = r->pNext) {
    switch (r->sType) {
      case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES: {
        auto* v = reinterpret_cast<VkPhysicalDeviceVulkan13Features*>(r);
        v->dynamicRendering = card.rendering;
        v->synchronization2 = card.sync2;
        break;
      }
      case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES:
        reinterpret_cast<VkPhysicalDeviceDynamicRenderingFeatures*>(r)->dynamicRendering = card.rendering;
        break;
      case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES:
        reinterpret_cast<VkPhysicalDeviceSynchronization2Features*>(r)->synchronization2 = card.sync2;
        break;
      case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT:
        reinterpret_cast<VkPhysicalDeviceExtendedDynamicStateFeaturesEXT*>(r)->extendedDynamicState =
            card.dynamic_state;
        break;
      case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_HOST_QUERY_RESET_FEATURES:
        reinterpret_cast<VkPhysicalDeviceHostQueryResetFeatures*>(r)->hostQueryReset = card.query_reset;
        break;
      case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_CLIP_CONTROL_FEATURES_EXT:
        reinterpret_cast<VkPhysicalDeviceDepthClipControlFeaturesEXT*>(r)->depthClipControl = VK_TRUE;
        break;
      case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PORTABILITY_SUBSET_FEATURES_KHR:
        // Set so that a test can tell whether this very record, as filled here, reaches the device
        // maker later.
        reinterpret_cast<VkPhysicalDevicePortabilitySubsetFeaturesKHR*>(r)->events = VK_TRUE;
        break;
      // A record the script has no answer for fails the test, instead of passing on with unset
      // values.
      default: ADD_FAILURE() << "unexpected feature record " << r->sType;
    }
  }
}

// Same two-call pattern as enumerate. The position in the card's list is the family index that
// surface_support and the device description use.
void VKAPI_CALL families(VkPhysicalDevice c, uint32_t* count, VkQueueFamilyProperties* out) {
  const FakeCard& card = card_of(c);
  if (out)
    for (uint32_t i = 0; i < *count && i < card.families.size(); ++i) {
      out[i] = {};
      out[i].queueFlags = card.families[i].flags;
      out[i].queueCount = 1;
      // A different value for each family, so the number shows which one it was read from: family
      // 0 gives 36, family 2 gives 38.
      out[i].timestampValidBits = 36 + i;
    }
  *count = uint32_t(card.families.size());
}

// One device-local memory type, the same for every card, so memory plays no part in which card is
// taken.
void VKAPI_CALL memory(VkPhysicalDevice, VkPhysicalDeviceMemoryProperties* m) {
  *m = {};
  m->memoryTypeCount = 1;
  m->memoryTypes[0].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
}

// The format asked for is ignored, so one answer goes for all of them.
void VKAPI_CALL format(VkPhysicalDevice c, VkFormat, VkFormatProperties* p) {
  *p = {};
  p->optimalTilingFeatures = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT |
                             VK_FORMAT_FEATURE_TRANSFER_SRC_BIT;
  // Without depth24 three of the four features remain. That answer covers the 32-bit format too,
  // yet the test expects VK_FORMAT_D32_SFLOAT, so falling back to it cannot depend on this fourth
  // feature.
  if (card_of(c).depth24) p->optimalTilingFeatures |= VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
}

VkResult VKAPI_CALL extensions(VkPhysicalDevice c, const char*, uint32_t* count, VkExtensionProperties* out) {
  const FakeCard& card = card_of(c);
  if (out)
    for (uint32_t i = 0; i < *count && i < card.extensions.size(); ++i) {
      out[i] = {};
      std::snprintf(out[i].extensionName, sizeof out[i].extensionName, "%s", card.extensions[i].c_str());
    }
  *count = uint32_t(card.extensions.size());
  return VK_SUCCESS;
}

// Also checks that the surface given to the Context arrives here unchanged. The family must be a
// valid index into the card's families.
VkResult VKAPI_CALL surface_support(VkPhysicalDevice c, uint32_t family, VkSurfaceKHR s, VkBool32* out) {
  EXPECT_EQ(s, fake_surface);
  *out = card_of(c).families[family].presents;
  return VK_SUCCESS;
}

// The instance is ignored, which is why the tests can pass VK_NULL_HANDLE for it. A name outside
// the table gives null, as a driver does for a function it lacks.
PFN_vkVoidFunction VKAPI_CALL get_instance_proc_addr(VkInstance, const char* name) {
  struct Entry {
    const char* name;
    PFN_vkVoidFunction function;
  };
  // The functions differ in signature, so each is stored as the generic pointer type; the caller
  // has to cast it back to the right type before calling.
  static const Entry entries[] = {
      {"vkEnumeratePhysicalDevices", reinterpret_cast<PFN_vkVoidFunction>(enumerate)},
      {"vkGetPhysicalDeviceProperties", reinterpret_cast<PFN_vkVoidFunction>(properties)},
      {"vkGetPhysicalDeviceFeatures2", reinterpret_cast<PFN_vkVoidFunction>(features2)},
      {"vkGetPhysicalDeviceQueueFamilyProperties", reinterpret_cast<PFN_vkVoidFunction>(families)},
      {"vkGetPhysicalDeviceMemoryProperties", reinterpret_cast<PFN_vkVoidFunction>(memory)},
      {"vkGetPhysicalDeviceFormatProperties", reinterpret_cast<PFN_vkVoidFunction>(format)},
      {"vkEnumerateDeviceExtensionProperties", reinterpret_cast<PFN_vkVoidFunction>(extensions)},
      {"vkGetPhysicalDeviceSurfaceSupportKHR", reinterpret_cast<PFN_vkVoidFunction>(surface_support)},
  };
  for (const Entry& e : entries)
    if (std::strcmp(e.name, name) == 0) return e.function;
  return nullptr;
}

// What the device maker was handed, copied while the description lives.
struct Handed {
  bool called = false;
  std::vector<std::string> extensions;
  uint32_t layers = 0;
  // Vulkan forbids pEnabledFeatures together with a VkPhysicalDeviceFeatures2 in the chain, so
  // this has to stay false.
  bool plain_features = false;
  // Keeps this start value when the description has no chain at all.
  VkStructureType first = VK_STRUCTURE_TYPE_MAX_ENUM;
  VkPhysicalDeviceFeatures features{};
  // The sType of each record in chain order, so a test can check the order as well as the
  // contents.
  std::vector<VkStructureType> chain;
  bool v13_rendering = false, v13_sync2 = false, query_reset = false, portability_events = false;
  // The start value matches no family index, so a description that was never handed over cannot
  // pass for family 0.
  uint32_t queue_family = ~0u;
};

// Copies strings and flags by value, because the pointers in info need not outlive the call. The
// lists are appended to, so each run that is to be checked needs a fresh Handed.
VkDevice keep(Handed& h, const VkDeviceCreateInfo& info) {
  h.called = true;
  for (uint32_t i = 0; i < info.enabledExtensionCount; ++i) h.extensions.push_back(info.ppEnabledExtensionNames[i]);
  h.layers = info.enabledLayerCount;
  h.plain_features = info.pEnabledFeatures != nullptr;
  // Reads the first queue description without looking at the count, so at least one must be given.
  h.queue_family = info.pQueueCreateInfos[0].queueFamilyIndex;
  auto* r = static_cast<const VkBaseInStructure*>(info.pNext);
  // Taken before the loop, which moves r along to the end of the chain.
  if (r) h.first = r->sType;
  for (; r; r = r->pNext) {
    h.chain.push_back(r->sType);
    if (r->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2)
      h.features = reinterpret_cast<const VkPhysicalDeviceFeatures2*>(r)->features;
    if (r->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES) {
      auto* v = reinterpret_cast<const VkPhysicalDeviceVulkan13Features*>(r);
      h.v13_rendering = v->dynamicRendering;
      h.v13_sync2 = v->synchronization2;
    }
    if (r->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_HOST_QUERY_RESET_FEATURES)
      h.query_reset = reinterpret_cast<const VkPhysicalDeviceHostQueryResetFeatures*>(r)->hostQueryReset;
    if (r->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PORTABILITY_SUBSET_FEATURES_KHR)
      h.portability_events = reinterpret_cast<const VkPhysicalDevicePortabilitySubsetFeaturesKHR*>(r)->events;
  }
  return VK_NULL_HANDLE;  // the maker fails: make stops after describing
}

FakeCard card(const char* name, VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU,
              uint32_t api = VK_API_VERSION_1_3) {
  FakeCard c;
  c.name = name;
  c.type = type;
  c.api = api;
  return c;
}

// Works on its own copy of the card, so v11 can serve as the base of several variants. The names
// go after the swapchain extension that each card starts with.
FakeCard with_extensions(FakeCard c, std::vector<std::string> more) {
  for (auto& e : more) c.extensions.push_back(e);
  return c;
}

// The order counts: the test compares this list with the one handed to the maker element by
// element.
const std::vector<std::string> five = {"VK_KHR_dynamic_rendering", "VK_KHR_synchronization2",
                                       "VK_EXT_extended_dynamic_state", "VK_KHR_depth_stencil_resolve",
                                       "VK_KHR_create_renderpass2"};
constexpr auto integrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
constexpr auto discrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;

struct Case {
  const char* what;
  std::vector<FakeCard> cards;
  int frontend_card;  // -1: the frontend chose none
  // Decides whether the Context gets fake_surface or none, and so whether a queue family has to be
  // able to present.
  bool surface;
  int taken;  // -1: none
  std::string name;
  // The swapchain extension is in none of these lists although the cards have it, so the test also
  // fails if the context adds it by itself.
  std::vector<std::string> device_extensions;  // as handed to the maker
  // Last with a default, so only the case about the missing 24-bit formats has to name it.
  VkFormat depth = VK_FORMAT_X8_D24_UNORM_PACK32;
};

std::vector<Case> cases() {
  FakeCard v10 = card("old", discrete, VK_API_VERSION_1_0);
  FakeCard v14 = card("new", discrete, VK_MAKE_API_VERSION(0, 1, 4, 0));
  v14.extensions = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};  // none of the three: not checked at 1.3
  // Four of the five: VK_KHR_create_renderpass2 is left out, and that alone must rule the card
  // out.
  FakeCard v11_missing = with_extensions(card("eleven", discrete, VK_API_VERSION_1_1),
                                         {"VK_KHR_dynamic_rendering", "VK_KHR_synchronization2",
                                          "VK_EXT_extended_dynamic_state", "VK_KHR_depth_stencil_resolve"});
  FakeCard v11 = with_extensions(card("eleven", discrete, VK_API_VERSION_1_1), five);
  FakeCard v11_reset = with_extensions(v11, {"VK_EXT_host_query_reset"});
  v11_reset.query_reset = true;
  FakeCard v11_no_reset = with_extensions(v11, {"VK_EXT_host_query_reset"});  // listed, feature off
  FakeCard no_stores = card("X");
  no_stores.stores = false;
  FakeCard no_present = card("X");
  // Graphics and presenting sit in different families, so no single one does both. With a surface
  // the card is refused; without one, family 0 is enough.
  no_present.families = {{VK_QUEUE_GRAPHICS_BIT, false}, {VK_QUEUE_COMPUTE_BIT, true}};
  FakeCard second_presents = card("X");
  // Family 0 presents but has no graphics, family 1 has graphics but does not present, so only
  // family 2 does both.
  second_presents.families = {{VK_QUEUE_COMPUTE_BIT, true}, {VK_QUEUE_GRAPHICS_BIT, false}, {VK_QUEUE_GRAPHICS_BIT, true}};
  FakeCard no_depth24 = card("X");
  no_depth24.depth24 = false;
  // Most cases differ from a neighbour in one point, so a failure points at one rule. With two
  // cards named X the count follows the order of enumeration: the integrated one comes first and
  // is X, so the discrete one is X (2), although the first is not taken.
  std::vector<Case> list = {
      {"a 1.0 card is never taken", {v10}, -1, false, -1, "", {}},
      {"a 1.4 card counts as 1.3, no extension checked", {v14}, -1, false, 0, "new", {}},
      {"a 1.1 card lacking one of the five", {v11_missing}, -1, false, -1, "", {}},
      {"a 1.1 card is made with the five", {v11}, -1, false, 0, "eleven", five},
      {"and with host query reset when listed and reported",
       {v11_reset},
       -1,
       false,
       0,
       "eleven",
       {"VK_KHR_dynamic_rendering", "VK_KHR_synchronization2", "VK_EXT_extended_dynamic_state",
        "VK_KHR_depth_stencil_resolve", "VK_KHR_create_renderpass2", "VK_EXT_host_query_reset"}},
      {"but not when only listed", {v11_no_reset}, -1, false, 0, "eleven", five},
      {"two cards named X: the second is X (2)", {card("X", integrated), card("X")}, -1, false, 1, "X (2)", {}},
      {"discrete over integrated, integrated first", {card("I", integrated), card("D")}, -1, false, 1, "D", {}},
      {"discrete over integrated, discrete first", {card("D"), card("I", integrated)}, -1, false, 0, "D", {}},
      {"the first of two discrete", {card("D1"), card("D2")}, -1, false, 0, "D1", {}},
      {"the frontend's card does not qualify", {card("D1"), no_stores}, 1, false, -1, "", {}},
      {"the frontend's card is the one", {card("D1"), card("I", integrated)}, 1, false, 1, "I", {}},
      {"a family that cannot present is passed over", {no_present}, -1, true, -1, "", {}},
      {"without a surface any graphics family serves", {no_present}, -1, false, 0, "X", {}},
      {"the first graphics family that presents", {second_presents}, -1, true, 0, "X", {}},
      {"no 24-bit depth format with all four features", {no_depth24}, -1, false, 0, "X", {},
       VK_FORMAT_D32_SFLOAT},
      {"no card at all", {}, -1, false, -1, "", {}},
  };
  return list;
}

TEST(VulkanChooseCard, ScriptedCards) {
  const std::string no_card =
      "no graphics card has Vulkan 1.1 with what Vesk needs (rendering without render passes, synchronization2, "
      "the extended dynamic state, fragment shaders that write to buffers)";
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    // Must come before the Context is built, as the fakes read this table and the handles are
    // positions in it.
    cards = c.cards;
    Handed handed;
    std::string error;
    auto maker = [&handed](VkPhysicalDevice, const VkDeviceCreateInfo& info) { return keep(handed, info); };
    Context context(get_instance_proc_addr, VK_NULL_HANDLE, c.frontend_card >= 0 ? handle(c.frontend_card) : nullptr,
                    c.surface ? fake_surface : VK_NULL_HANDLE, maker);
    bool taken = context.choose_card("", error);
    // An ASSERT, since the lines below index cards by c.taken and mean nothing if the outcome
    // itself is wrong.
    ASSERT_EQ(taken, c.taken >= 0);
    if (!taken) {
      EXPECT_EQ(error, no_card);
      EXPECT_EQ(context.card, VK_NULL_HANDLE);
      // make says the same.
      EXPECT_EQ(Context::make(get_instance_proc_addr, VK_NULL_HANDLE, context.frontend_card, context.surface, maker,
                              error),
                nullptr);
      EXPECT_EQ(error, no_card);
      continue;
    }
    // On success the text is left empty, even when other cards in the list were passed over.
    EXPECT_EQ(error, "");
    EXPECT_EQ(context.card, handle(c.taken));
    EXPECT_EQ(context.card_name, c.name);
    EXPECT_EQ(context.depth_format, c.depth);
    // The 1.4 card shows this: its version is capped at 1.3, while the flag checked next still has
    // to be true.
    EXPECT_LE(context.api_version, VK_API_VERSION_1_3);
    EXPECT_EQ(context.vulkan_13, cards[c.taken].api >= VK_API_VERSION_1_3);
    // Ties the timestamp width to the chosen family. For the card with three families, family 2
    // has to give 38; a width read from family 0 would be 36.
    EXPECT_EQ(context.timestamp_bits, 36 + context.queue_family);

    // Fails by design, as keep returns no device; by then the description has been recorded in
    // handed.
    EXPECT_FALSE(context.take_device(error));
    EXPECT_EQ(error, "the frontend made no Vulkan device");
    ASSERT_TRUE(handed.called);
    EXPECT_EQ(handed.extensions, c.device_extensions);
    EXPECT_EQ(handed.layers, 0u);
    EXPECT_FALSE(handed.plain_features);
    EXPECT_EQ(handed.first, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
    EXPECT_EQ(handed.queue_family, context.queue_family);
    // Exactly the features asked for: stores, anisotropy, geometry, independent blend.
    VkPhysicalDeviceFeatures want{};
    want.fragmentStoresAndAtomics = VK_TRUE;
    want.samplerAnisotropy = VK_TRUE;
    want.geometryShader = VK_TRUE;
    want.independentBlend = VK_TRUE;
    // The structure is made up of VkBool32 fields only, so it has no padding and can be compared
    // as bytes. One feature too many fails as surely as one too few: the cards report tessellation
    // too, and it must not be asked for here.
    EXPECT_EQ(std::memcmp(&handed.features, &want, sizeof want), 0);
    if (context.vulkan_13) {
      EXPECT_TRUE(handed.v13_rendering && handed.v13_sync2);
    } else {
      std::vector<VkStructureType> chain = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2,
                                            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES,
                                            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES,
                                            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT};
      // Expected at the very end of the chain, and only if the card both lists the extension and
      // reports the feature.
      if (context.host_query_reset) chain.push_back(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_HOST_QUERY_RESET_FEATURES);
      EXPECT_EQ(handed.chain, chain);
      EXPECT_EQ(handed.query_reset, context.host_query_reset);
    }
    // Making it whole gives the maker's failure.
    EXPECT_EQ(Context::make(get_instance_proc_addr, VK_NULL_HANDLE, context.frontend_card, context.surface, maker,
                            error),
              nullptr);
    // The same maker has now run a second time on handed and its lists hold both runs, so checks
    // on them belong above this point.
    EXPECT_EQ(error, "the frontend made no Vulkan device");
  }
}

// Tessellation asked only where it stands in for geometry; the portability
// record joins the chain as the card filled it.
TEST(VulkanChooseCard, TessellationAndPortability) {
  FakeCard c = with_extensions(card("P"), {"VK_KHR_portability_subset"});
  // Tessellation stays on by default, so the card can still qualify by using it in place of
  // geometry shaders.
  c.geometry = false;
  c.anisotropy = false;
  cards = {c};
  Handed handed;
  std::string error;
  Context context(get_instance_proc_addr, VK_NULL_HANDLE, nullptr, VK_NULL_HANDLE,
                  [&handed](VkPhysicalDevice, const VkDeviceCreateInfo& info) { return keep(handed, info); });
  ASSERT_TRUE(context.choose_card("", error));
  EXPECT_FALSE(context.take_device(error));
  EXPECT_TRUE(context.tessellation_for_geometry);
  EXPECT_TRUE(context.geometry_or_tessellation);
  // With the feature off the limit of 16 that the card reports must not be used; 1 means no
  // anisotropic filtering.
  EXPECT_EQ(context.max_anisotropy, 1.0f);
  EXPECT_TRUE(handed.features.tessellationShader);
  EXPECT_FALSE(handed.features.geometryShader);
  EXPECT_FALSE(handed.features.samplerAnisotropy);
  EXPECT_EQ(handed.extensions, std::vector<std::string>{"VK_KHR_portability_subset"});
  // Only features2 sets this flag, so finding it here shows that the record the card filled was
  // passed on to the device.
  EXPECT_TRUE(handed.portability_events);
  EXPECT_EQ(handed.chain.back(), VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PORTABILITY_SUBSET_FEATURES_KHR);

  // A card with geometry shaders gets no tessellation.
  cards[0].geometry = true;
  // A new record, as keep would add to the lists of the first one.
  Handed again;
  Context second(get_instance_proc_addr, VK_NULL_HANDLE, nullptr, VK_NULL_HANDLE,
                 [&again](VkPhysicalDevice, const VkDeviceCreateInfo& info) { return keep(again, info); });
  ASSERT_TRUE(second.choose_card("", error));
  // The result is not needed: the call is made for the description it hands to the maker.
  second.take_device(error);
  EXPECT_FALSE(again.features.tessellationShader);
  EXPECT_TRUE(again.features.geometryShader);
}

// A requested name outranks the kinds; one nobody has is said on stderr.
TEST(VulkanChooseCard, RequestedName) {
  cards = {card("D"), card("I", integrated)};
  std::string error;
  Context context(get_instance_proc_addr, VK_NULL_HANDLE, nullptr, VK_NULL_HANDLE,
                  [](VkPhysicalDevice, const VkDeviceCreateInfo&) { return VkDevice(VK_NULL_HANDLE); });
  ASSERT_TRUE(context.choose_card("I", error));
  EXPECT_EQ(context.card_name, "I");
  // Capturing starts before choose_card, since the message is written during the choice.
  testing::internal::CaptureStderr();
  Context other(get_instance_proc_addr, VK_NULL_HANDLE, nullptr, VK_NULL_HANDLE,
                [](VkPhysicalDevice, const VkDeviceCreateInfo&) { return VkDevice(VK_NULL_HANDLE); });
  ASSERT_TRUE(other.choose_card("Z", error));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: vulkan: no card 'Z' can draw: the best one does\n");
  // An unknown name is no failure: the choice falls back to the kinds, and the discrete card wins.
  EXPECT_EQ(other.card_name, "D");
}

TEST(VulkanChooseCard, ExtensionHelpers) {
  // Vulkan 1.2 took depth_stencil_resolve and create_renderpass2 into its core, so two of the five
  // names are no longer needed as extensions.
  EXPECT_EQ(device_extensions(VK_API_VERSION_1_2).size(), 3u);
  EXPECT_EQ(device_extensions(VK_API_VERSION_1_1).size(), 5u);
  std::vector<VkExtensionProperties> list(1);
  // This name begins with the whole of VK_KHR_swapchain, so a comparison by prefix or substring
  // would wrongly find the shorter one.
  std::snprintf(list[0].extensionName, sizeof list[0].extensionName, "VK_KHR_swapchain_mutable_format");
  EXPECT_FALSE(has_extension(list, "VK_KHR_swapchain"));  // names compared whole
  EXPECT_TRUE(has_extension(list, "VK_KHR_swapchain_mutable_format"));
}

// EXPECT_DEATH runs each call in a child process, so the test itself goes on after fail ends it.
// The text is matched as a regular expression against stderr, hence the escaped brackets.
TEST(VulkanChooseCardDeathTest, FailNamesTheStep) {
  EXPECT_DEATH(Context::fail("a command pool", VK_ERROR_OUT_OF_DEVICE_MEMORY),
               "ERROR: vulkan: a command pool: out of device memory \\(-2\\)");
  EXPECT_DEATH(Context::fail("an image", VK_ERROR_OUT_OF_DATE_KHR), "ERROR: vulkan: an image: out of date \\(-1000001004\\)");
  // VK_TIMEOUT is a positive status and not an error code. It gets the general word, and the
  // number is what tells it apart.
  EXPECT_DEATH(Context::fail("a fence", VK_TIMEOUT), "ERROR: vulkan: a fence: error \\(2\\)");
}

}  // namespace
}  // namespace vesk::vk
