// Translucent polygons: with OpenGL 4.3 their fragments go to per-pixel lists
// that one pass sorts and blends; without it the translucent draws of a
// viewport are recorded and played again once a peeled layer, farthest first.
// Both blend as an 8-bit blender does. The fragments are counted so that the
// Renderer can make room and draw a list again.
#include <algorithm>

#include "render/gl/gl_drawing.h"
#include "render/warnings.h"
#include "shaders/shaders.h"

namespace vesk {

namespace {

// Draws translucent polygons in the right order per pixel, in one of two ways chosen by peeling_.
// With lists, fragments are stored in nodes_ with a head per pixel in heads_, and end_translucent
// runs one pass that sorts and blends them; with peeling, peel_translucent replays recorded_ layer
// by layer. A viewport goes through begin_translucent, collect_fragments, its draws,
// end_collecting and end_translucent. Fragment counts are kept per list and viewport, so a caller
// can enlarge nodes_ through size_fragments when the room was too small. Fixed texture units tie
// the passes to their shaders' samplers.
void texture_on(GLenum unit, GLuint texture) {
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(GL_TEXTURE_2D, texture);
  glActiveTexture(GL_TEXTURE0);
}

// The read framebuffer's colour or depth into a texture of its size.
void copy_into(GLenum unit, GLuint texture, uint32_t width, uint32_t height) {
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(GL_TEXTURE_2D, texture);
  // The texture's format decides what is copied: solid_depth_ takes the depth, below_ the colour.
  glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, GLsizei(width), GLsizei(height));
  glActiveTexture(GL_TEXTURE0);
}

// The order of the colours matters, since the clears in peel_translucent address attachment 1 by
// number. A depth of 0 leaves the framebuffer without one, as the ping-pong pair needs none.
GLuint framebuffer_of(GLuint color0, GLuint color1, GLuint depth) {
  GLuint fb = 0;
  glGenFramebuffers(1, &fb);
  glBindFramebuffer(GL_FRAMEBUFFER, fb);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color0, 0);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, color1, 0);
  if (depth) glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depth, 0);
  const GLenum both[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
  glDrawBuffers(2, both);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    renderer_fatal("a framebuffer is not complete");
  return fb;
}

}  // namespace

// Sampler units are set once per program here, so the binding calls in the passes below must keep
// to the same numbers.
void GlDrawing::make_translucency() {
  make_translucency_buffers();
  if (peeling_) {
    peel_program_ = link_program(shaders::picture_vert, shaders::peel_frag, false, nullptr);
    glUseProgram(peel_program_);
    glUniform1i(uniform_location(peel_program_, "u_below"), 5);
    glUniform1i(uniform_location(peel_program_, "u_color"), 10);
    glUniform1i(uniform_location(peel_program_, "u_last"), 7);
    glUniform1i(uniform_location(peel_program_, "u_layer"), 11);
    glUniform1i(uniform_location(peel_program_, "u_info"), 12);
    peel_show_program_ = link_program(shaders::picture_vert, shaders::peel_show_frag, false, nullptr);
    glUseProgram(peel_show_program_);
    glUniform1i(uniform_location(peel_show_program_, "u_color"), 10);
    glUniform1i(uniform_location(peel_show_program_, "u_last"), 7);
    glUseProgram(0);
    // One query for each of the eight layers in a batch of peel_translucent.
    glGenQueries(8, peel_queries_);
    // Peeling keeps no node buffer, so nothing bounds the number of fragments.
    fragment_limit_ = 0xFFFFFFFF;
    return;
  }
  sort_program_ = link_program(shaders::picture_vert, std::string(shaders::fragment_lists_glsl) + shaders::sort_frag,
                               false, nullptr);
  glUseProgram(sort_program_);
  glUniform1i(uniform_location(sort_program_, "u_below"), 5);
  glUseProgram(0);
  // Three lists of eight viewports, one 4-byte counter each, at list * 8 + viewport: list 1,
  // viewport 3 uses counter 11.
  glGenBuffers(24, counters_);
  const uint32_t zero = 0;
  for (GLuint c : counters_) {
    glBindBuffer(GL_COPY_WRITE_BUFFER, c);
    glBufferData(GL_COPY_WRITE_BUFFER, 4, &zero, GL_DYNAMIC_COPY);
  }
  if (features_.buffer_storage) {
    glGenBuffers(1, &read_back_);
    glBindBuffer(GL_COPY_WRITE_BUFFER, read_back_);
    const GLbitfield flags = GL_MAP_READ_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
    // 96 bytes hold the 24 counters. The mapping stays open for the buffer's whole life, so counts
    // can be read without a GL call once a fence has passed.
    glBufferStorage(GL_COPY_WRITE_BUFFER, 96, nullptr, flags);
    read_back_map_ = static_cast<const uint32_t*>(glMapBufferRange(GL_COPY_WRITE_BUFFER, 0, 96, flags));
  }
  glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
  // The card's storage blocks bound the room.
  GLint64 most = 0;
  glGetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &most);
  // A node takes 32 bytes, so a block of 134217728 bytes holds 4194304 of them. The first
  // comparison catches sizes whose quotient would not fit 32 bits.
  fragment_limit_ = most > 0x1FFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(most / 32);
  // Only the name is made here; size_fragments gives the buffer its storage.
  glGenBuffers(1, &nodes_);
}

// Follows peeling_ to tell which objects exist, so that flag must not change between making and
// destroying.
void GlDrawing::destroy_translucency() {
  delete_translucency_buffers();
  if (peeling_) {
    glDeleteQueries(8, peel_queries_);
    glDeleteProgram(peel_program_);
    glDeleteProgram(peel_show_program_);
  } else {
    for (GLsync& f : fences_) {
      if (f) glDeleteSync(f);
      f = nullptr;
    }
    if (read_back_map_) {
      glBindBuffer(GL_COPY_WRITE_BUFFER, read_back_);
      glUnmapBuffer(GL_COPY_WRITE_BUFFER);
      glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
      // Nulled so that a later count does not read through the closed mapping.
      read_back_map_ = nullptr;
    }
    if (read_back_) glDeleteBuffers(1, &read_back_);
    glDeleteBuffers(1, &nodes_);
    glDeleteBuffers(24, counters_);
    glDeleteProgram(sort_program_);
  }
  recorded_.clear();
}

// The textures cover 640 by 480 times scale_, so a scale of 2 gives 1280 by 960. Delete the old
// ones before calling this again, since their names are overwritten.
void GlDrawing::make_translucency_buffers() {
  uint32_t w = 640 * scale_, h = 480 * scale_;
  solid_depth_ = make_gl_texture(GL_DEPTH_COMPONENT24, w, h);
  below_ = make_rgba8_texture(w, h);
  if (!peeling_) {
    heads_ = make_gl_texture(GL_R32UI, w, h);
    heads_fb_ = make_framebuffer(heads_);
  } else {
    peel_depth_ = make_gl_texture(GL_DEPTH_COMPONENT32F, w, h);
    peel_color_ = make_gl_texture(GL_RGBA32F, w, h);
    peel_info_ = make_gl_texture(GL_RGBA32F, w, h);
    peel_fb_ = framebuffer_of(peel_color_, peel_info_, peel_depth_);
    // Two pairs are needed because a pass cannot reliably sample the texture it is drawing into:
    // it reads one pair and writes the other.
    for (int i = 0; i < 2; ++i) {
      accumulated_[i] = make_gl_texture(GL_RGBA32F, w, h);
      last_[i] = make_gl_texture(GL_RGBA32F, w, h);
      ping_pong_fb_[i] = framebuffer_of(accumulated_[i], last_[i], 0);
    }
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  // Making the textures disturbed the bindings, so the remembered one no longer holds.
  texture0_ = none;
  check_gl("the pictures of the lists");
}

void GlDrawing::delete_translucency_buffers() {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteTextures(1, &solid_depth_);
  glDeleteTextures(1, &below_);
  if (!peeling_) {
    glDeleteTextures(1, &heads_);
    glDeleteFramebuffers(1, &heads_fb_);
  } else {
    glDeleteFramebuffers(1, &peel_fb_);
    glDeleteFramebuffers(2, ping_pong_fb_);
    GLuint textures[7] = {peel_depth_, peel_color_, peel_info_, accumulated_[0], accumulated_[1], last_[0], last_[1]};
    glDeleteTextures(7, textures);
  }
}

void GlDrawing::begin_translucent() {
  glBindFramebuffer(GL_FRAMEBUFFER, list_fb_);
  // The solid depth is copied to a texture because the depth test is switched off below; shaders
  // can then compare against it as u_solid_depth.
  copy_into(6, solid_depth_, 640 * scale_, 480 * scale_);
  target_ = 2;
  texture_on(8, eye_[0]);
  texture_on(9, eye_[1]);
  if (!peeling_) glBindImageTexture(0, heads_, 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
  glDisable(GL_DEPTH_TEST);
}

// Empties the storage for one viewport. Draws that follow write no colour on the list path, as the
// colour mask stays off until end_collecting.
void GlDrawing::collect_fragments(uint32_t viewport, uint32_t list) {
  if (!peeling_) {
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, nodes_);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, counters_[list * 8 + viewport]);
    glBindFramebuffer(GL_FRAMEBUFFER, heads_fb_);
    // Clears obey the scissor and the colour mask, so both are opened to reset the heads of the
    // whole picture, then set again for the draws.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    const GLuint empty[4] = {0, 0, 0, 0};
    glClearBufferuiv(GL_COLOR, 0, empty);
    glBindBuffer(GL_COPY_WRITE_BUFFER, counters_[list * 8 + viewport]);
    glBufferSubData(GL_COPY_WRITE_BUFFER, 0, 4, empty);
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, list_fb_);
    glEnable(GL_SCISSOR_TEST);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  } else {
    recorded_.clear();
  }
  order_ = 0;
  glBindVertexArray(scene_vao_);
}

void GlDrawing::end_collecting() {
  if (peeling_) return;
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // Shader writes to the nodes, heads and counters are not ordered by themselves. Without the
  // barrier, the sorting pass or a count could read stale values.
  glMemoryBarrier(GL_ALL_BARRIER_BITS);
}

// Queues the copy of a counter without waiting for it; fragment_count collects it later.
void GlDrawing::count_fragments_later(uint32_t viewport, uint32_t list) {
  if (peeling_) return;
  if (read_back_map_) {
    glBindBuffer(GL_COPY_READ_BUFFER, counters_[list * 8 + viewport]);
    glBindBuffer(GL_COPY_WRITE_BUFFER, read_back_);
    // The slot has the same index as the counter: list 1, viewport 3 is copied to byte 44.
    glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, GLintptr(viewport + 8 * list) * 4, 4);
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
  }
  // One fence per list is enough, because the newest one signals after the copies queued before
  // it, including those of earlier viewports.
  if (fences_[list]) glDeleteSync(fences_[list]);
  fences_[list] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
}

// Gives the count at once, at the price of waiting for the GPU. When peeling, 1 only says that
// something was recorded, so call it before end_translucent clears the recording.
uint32_t GlDrawing::count_fragments(uint32_t viewport, uint32_t list) {
  if (peeling_) return recorded_.empty() ? 0 : 1;
  uint32_t count = 0;
  glBindBuffer(GL_COPY_READ_BUFFER, counters_[list * 8 + viewport]);
  glGetBufferSubData(GL_COPY_READ_BUFFER, 0, 4, &count);
  glBindBuffer(GL_COPY_READ_BUFFER, 0);
  return count;
}

uint32_t GlDrawing::fragment_count(uint32_t list, uint32_t viewport_mask) {
  if (peeling_) return 0;
  if (GLsync fence = fences_[list]) {
    for (;;) {
      // Waits in steps of one second, and a timeout just tries again. The flush bit makes sure
      // that the fence reaches the GPU; otherwise the wait might never end.
      GLenum r = glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000);
      if (r == GL_ALREADY_SIGNALED || r == GL_CONDITION_SATISFIED) break;
      if (r != GL_TIMEOUT_EXPIRED) renderer_fatal("waiting for the count of the translucent fragments");
    }
    glDeleteSync(fence);
    fences_[list] = nullptr;
  }
  uint32_t most = 0;
  for (uint32_t v = 0; v < 8; ++v) {
    if (!(viewport_mask >> v & 1)) continue;
    uint32_t n = 0;
    if (read_back_map_) {
      n = read_back_map_[v + 8 * list];
    } else {
      glBindBuffer(GL_COPY_READ_BUFFER, counters_[list * 8 + v]);
      glGetBufferSubData(GL_COPY_READ_BUFFER, 0, 4, &n);
      glBindBuffer(GL_COPY_READ_BUFFER, 0);
    }
    // Takes the largest count, not the sum, since each viewport starts with a fresh counter and
    // reuses the same nodes. With mask 5 and counts of 500 and 1200 in viewports 0 and 2, the
    // result is 1200.
    most = std::max(most, n);
  }
  return most;
}

// Drops the fence without waiting, for a list whose counts are not wanted.
void GlDrawing::forget_fence(uint32_t list) {
  if (peeling_ || !fences_[list]) return;
  glDeleteSync(fences_[list]);
  fences_[list] = nullptr;
}

void GlDrawing::size_fragments(uint32_t count) {
  if (peeling_) return;
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, nodes_);
  // Replaces the storage and loses its contents: 1000 fragments take 32000 bytes. The count is
  // widened before the multiplication, and should stay within fragment_limit_, which comes from
  // the largest block a shader can reach.
  glBufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(count) * 32, nullptr, GL_DYNAMIC_COPY);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
  fragment_room_ = count;
  check_gl("sizing the fragment lists");
}

// With blend false the collected fragments are discarded and the picture stays as it was, but the
// depth state is still put back.
void GlDrawing::end_translucent(bool blend) {
  if (!peeling_) {
    if (blend) {
      glBindFramebuffer(GL_FRAMEBUFFER, list_fb_);
      // The sorting pass draws into the same colour it has to blend over, so it reads a copy.
      // Fixed blending is off because the shader does that work.
      copy_into(5, below_, 640 * scale_, 480 * scale_);
      glUseProgram(sort_program_);
      program_ = nullptr;
      key_ = ~uint64_t{0};
      glDisable(GL_BLEND);
      glDisable(GL_SCISSOR_TEST);
      glDisable(GL_CULL_FACE);
      glBindVertexArray(picture_vao_);
      glDrawArrays(GL_TRIANGLES, 0, 3);
      glBindVertexArray(scene_vao_);
      glEnable(GL_CULL_FACE);
      glEnable(GL_SCISSOR_TEST);
      glEnablei(GL_BLEND, 0);
    }
  } else if (!blend || recorded_.empty()) {
    recorded_.clear();
  } else {
    peel_translucent();
  }
  texture_on(6, 0);
  glEnable(GL_DEPTH_TEST);
  check_gl("the translucent polygons");
}

void GlDrawing::peel_translucent() {
  // Saved because clearing and testing the layer's depth needs depth writes on, whatever the
  // caller had set.
  GLboolean depth_writes = GL_TRUE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_writes);
  const uint32_t w = 640 * scale_, h = 480 * scale_;
  glBindFramebuffer(GL_FRAMEBUFFER, list_fb_);
  copy_into(5, below_, w, h);
  glDisable(GL_BLEND);
  glDepthMask(GL_TRUE);
  glDisable(GL_SCISSOR_TEST);
  glBindFramebuffer(GL_FRAMEBUFFER, ping_pong_fb_[0]);
  // The first component starts at 2, beyond the depth range of 0 to 1, so that the first layer has
  // no earlier layer in front of which it must lie.
  const float nothing_yet[4] = {2, 0, 0, 0};
  glClearBufferfv(GL_COLOR, 1, nothing_yet);
  texture_on(11, peel_color_);
  texture_on(12, peel_info_);

  uint32_t index = 0, layers = 0;
  for (;;) {
    // Eight layers a batch; a layer after an empty one does no work, and
    // the queries are read only once the batch is queued.
    index = 0;
    for (uint32_t i = 0; i < 8; ++i) {
      // If the layer before was empty, the GPU skips this one's clears and draws. Its own query
      // then finds no samples either, so the emptiness passes down the rest of the batch.
      if (i > 0) glBeginConditionalRender(peel_queries_[i - 1], GL_QUERY_WAIT);
      texture_on(7, last_[index]);
      glBindFramebuffer(GL_FRAMEBUFFER, peel_fb_);
      glDisable(GL_SCISSOR_TEST);
      const float zero = 0, none4[4] = {0, 0, 0, 0};
      // Clearing to 0 and testing with GL_GREATER keeps the farthest fragment of those that the
      // shader lets through.
      glClearBufferfv(GL_DEPTH, 0, &zero);
      glClearBufferfv(GL_COLOR, 1, none4);
      glEnable(GL_DEPTH_TEST);
      glDepthFunc(GL_GREATER);
      glBeginQuery(GL_ANY_SAMPLES_PASSED, peel_queries_[i]);
      replaying_ = true;
      // Numbering restarts as in collect_fragments for each replay. program_ is reset because the
      // blending pass of the previous layer bound another program.
      order_ = 0;
      program_ = nullptr;
      glBindVertexArray(scene_vao_);
      glEnable(GL_SCISSOR_TEST);
      for (const RecordedDraw& d : recorded_) draw_triangles(d.mesh, d.state);
      replaying_ = false;
      glEndQuery(GL_ANY_SAMPLES_PASSED);
      if (i > 0) glEndConditionalRender();

      // An empty layer must not be blended, so this pass depends on the query of the layer just
      // drawn.
      glBeginConditionalRender(peel_queries_[i], GL_QUERY_WAIT);
      texture_on(10, accumulated_[index]);
      // Reads the pair at the old index and writes the other one, which becomes the input of the
      // next layer.
      index ^= 1;
      glBindFramebuffer(GL_FRAMEBUFFER, ping_pong_fb_[index]);
      glDisable(GL_DEPTH_TEST);
      glDisable(GL_SCISSOR_TEST);
      glDisable(GL_CULL_FACE);
      glUseProgram(peel_program_);
      glBindVertexArray(picture_vao_);
      glDrawArrays(GL_TRIANGLES, 0, 3);
      glEnable(GL_CULL_FACE);
      glEndConditionalRender();
    }
    uint32_t taken = 0;
    // Stops at the first empty layer. If exactly eight had fragments, another batch runs, finds
    // none and ends the loop.
    while (taken < 8) {
      GLuint any = 0;
      glGetQueryObjectuiv(peel_queries_[taken], GL_QUERY_RESULT, &any);
      if (!any) break;
      ++taken;
    }
    layers += taken;
    // The layers skipped did not flip the picture over.
    index = taken & 1;
    if (taken < 8) break;
  }

  glDisable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glDepthMask(depth_writes);
  texture_on(11, 0);
  texture_on(12, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, list_fb_);
  glDisable(GL_SCISSOR_TEST);
  // With no layers peeled, the framebuffer keeps its picture.
  if (layers > 0) {
    texture_on(10, accumulated_[index]);
    texture_on(7, last_[index]);
    glUseProgram(peel_show_program_);
    // A mirrored viewport leaves clockwise front faces behind.
    glDisable(GL_CULL_FACE);
    glBindVertexArray(picture_vao_);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glEnable(GL_CULL_FACE);
  }
  // Unbound so that these textures are not left on sampling units when they become render targets
  // again.
  texture_on(10, 0);
  texture_on(7, 0);
  texture_on(5, 0);
  glUseProgram(0);
  program_ = nullptr;
  key_ = ~uint64_t{0};
  glBindVertexArray(scene_vao_);
  glEnable(GL_SCISSOR_TEST);
  glEnablei(GL_BLEND, 0);
  // The next viewport must not replay these draws.
  recorded_.clear();
}

}  // namespace vesk
