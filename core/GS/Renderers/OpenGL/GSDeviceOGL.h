// GSDeviceOGL: the OpenGL back end of the device layer. This part brings the device up and down:
// the GL context (EGL), the capability check and its feature flags, the program binary cache, the
// stream buffers, samplers, vertex arrays and built-in programs, and the GLSL assembly of the
// hardware-draw programs; textures (GSTextureOGL), the utility draws, presentation on the
// surface's default framebuffer, the GPU query rings and the hardware draw (RenderHW).
#pragma once

#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSHWDrawConfig.h"
#include "core/GS/Renderers/OpenGL/GLContext.h"
#include "core/GS/Renderers/OpenGL/GLProgramCache.h"
#include "core/GS/Renderers/OpenGL/GLState.h"
#include "core/GS/Renderers/OpenGL/GLStreamBuffer.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The key of the hardware-draw program table: both selectors, the rest zero.
struct GLProgramSelector
{
	GSHWDrawConfig::PSSelector ps;
	GSHWDrawConfig::VSSelector vs;
	uint8_t pad[15];

	GLProgramSelector();
	bool operator==(const GLProgramSelector& other) const;
};
static_assert(sizeof(GLProgramSelector) == 32);

struct GLProgramSelectorHash
{
	size_t operator()(const GLProgramSelector& selector) const;
};

class GSTextureOGL;

class GSDeviceOGL final : public GSDevice
{
public:
	static constexpr uint32_t VERTEX_BUFFER_SIZE = 32 * 1024 * 1024;
	static constexpr uint32_t INDEX_BUFFER_SIZE = 16 * 1024 * 1024;
	static constexpr uint32_t VERTEX_UNIFORM_BUFFER_SIZE = 8 * 1024 * 1024;
	static constexpr uint32_t FRAGMENT_UNIFORM_BUFFER_SIZE = 8 * 1024 * 1024;
	static constexpr uint32_t DRAW_OFFSET_BUFFER_SIZE = 1024 * 1024;
	// As large as the Vulkan device's upload ring: an upload larger than one of its sixteen pieces
	// (4 MiB, a 1024 x 1024 colour texture) goes to the driver straight from the caller's memory.
	// The driver clears a new buffer's storage, which the software driver does page by page at
	// start-up: the ring's size is start-up time.
	static constexpr uint32_t TEXTURE_UPLOAD_BUFFER_SIZE = 64 * 1024 * 1024;
	static constexpr uint32_t NUM_CONVERT_PROGRAMS = 72;
	static constexpr uint32_t NUM_SAMPLERS = 256;
	static constexpr uint32_t NUM_TFX_DEPTH_STENCIL_STATES = 32;
	static constexpr uint32_t VS_CB_SIZE = 48;
	static constexpr uint32_t PS_CB_SIZE = 272;

	// Private capability bits.
	static constexpr uint8_t CAP_NO_UPLOAD_PBO = 1u << 0;
	static constexpr uint8_t CAP_VENDOR_NVIDIA = 1u << 1;

	GSDeviceOGL();
	~GSDeviceOGL() override;

	// The convert program list: one convert word per program, in build order.
	static const std::array<uint32_t, NUM_CONVERT_PROGRAMS>& GetConvertProgramWords();
	// The macro block of convert program `index`.
	static std::string GetConvertProgramMacros(uint32_t index);

	// --- GSDevice ---------------------------------------------------------------------------------
	std::unique_ptr<GSTexture> CreateSurface(GSTexture::Type type, int width, int height, int levels,
		GSTexture::Format format) override;
	void DoMerge(const std::array<GSTexture*, 3>& sTex, const std::array<GSRectF, 3>& sRect, GSTexture* dTex,
		const std::array<GSRectF, 3>& dRect, uint64_t PMODE, uint64_t EXTBUF, uint32_t bg_color, bool linear) override;
	void DoInterlace(GSTexture* sTex, const GSRectF& sRect, GSTexture* dTex, const GSRectF& dRect, int shader,
		bool linear, const std::array<float, 4>& constants) override;
	void DoFXAA(GSTexture* sTex, GSTexture* dTex) override;
	void DoShadeBoost(GSTexture* sTex, GSTexture* dTex, const std::array<float, 4>& params) override;
	bool DoCAS(GSTexture* sTex, GSTexture* dTex, bool sharpen_only, const CASConstants& constants) override;
	void StretchRect(GSTexture* sTex, const GSRectF& sRect, GSTexture* dTex, const GSRectF& dRect, uint32_t convert,
		bool linear) override;
	bool Create(GSVSyncMode vsync_mode, bool allow_present_throttle, Error* error) override;
	void Destroy() override;
	RenderAPI GetRenderAPI() const override;
	bool HasSurface() const override;
	void DestroySurface() override;
	bool UpdateWindow() override;
	void ResizeWindow(int new_window_width, int new_window_height, float new_window_scale) override;
	bool SupportsExclusiveFullscreen() const override;
	PresentResult BeginPresent(bool frame_skip) override;
	void EndPresent() override;
	void SetVSyncMode(GSVSyncMode mode, bool allow_present_throttle) override;
	std::string GetDriverInfo() const override;
	bool SetGPUTimingEnabled(bool enabled) override;
	float GetAndResetAccumulatedGPUTime() override;
	bool SetPipelineStatsEnabled(bool enabled) override;
	PipelineStats GetAndResetPipelineStats() override;
	void PushDebugGroup(const char* format, ...) override __attribute__((format(printf, 2, 3)));
	void PopDebugGroup() override;
	void InsertDebugMessage(int category, const char* format, ...) override __attribute__((format(printf, 3, 4)));
	std::unique_ptr<GSDownloadTexture> CreateDownloadTexture(uint32_t width, uint32_t height,
		GSTexture::Format format) override;
	void CopyRect(GSTexture* sTex, GSTexture* dTex, const GSRect& r, uint32_t destX, uint32_t destY) override;
	void PresentRect(GSTexture* sTex, const GSRectF& sRect, GSTexture* dTex, const GSRectF& dRect,
		DisplayShader shader, float shader_time, bool linear) override;
	void UpdateCLUTTexture(GSTexture* sTex, float sScale, uint32_t offsetX, uint32_t offsetY, GSTexture* dTex,
		uint32_t dOffset, uint32_t dSize) override;
	void ConvertToIndexedTexture(GSTexture* sTex, float sScale, uint32_t offsetX, uint32_t offsetY, uint32_t SBW,
		uint32_t SPSM, GSTexture* dTex, uint32_t DBW, uint32_t DPSM) override;
	void FilteredDownsampleTexture(GSTexture* sTex, GSTexture* dTex, uint32_t downsample_factor,
		const std::array<int32_t, 2>& clamp_min, const GSRectF& dRect) override;
	void RenderHW(GSHWDrawConfig& config) override;
	void ClearSamplerCache() override;

	// --- OpenGL ---------------------------------------------------------------------------------
	// The adapter entry for the settings, from the device when one is up, else from a throw-away
	// surfaceless context (remembered for the process).
	struct AdapterInfo
	{
		std::string name;
		std::vector<std::string> fullscreen_modes;
		uint32_t max_texture_size = 0;
		uint32_t max_upscale_multiplier = 0;
	};
	static std::vector<AdapterInfo> GetAdapterInfo();

	GLStreamBuffer* GetVertexStreamBuffer() const { return m_vertex_stream_buffer.get(); }
	GLStreamBuffer* GetIndexStreamBuffer() const { return m_index_stream_buffer.get(); }
	GLStreamBuffer* GetTextureUploadBuffer() const { return m_texture_stream_buffer.get(); }
	GLuint GetSampler(uint32_t selector) const { return m_samplers[selector & 0xFFu]; }
	const GLProgram& GetConvertProgram(uint32_t index) const { return m_convert.ps[index]; }
	// Draws the open ImGui frame over a colour target as the present draws it over the window (rows
	// top first, as every texture of this device), for a device without a window.
	void RenderImGuiToTarget(GSTexture* target);

	// GLSL assembly (the header follows the context and the device's features).
	std::string BuildGlslHeader(std::string_view entry, GLenum type, std::string_view macro) const
	{
		return BuildGlslHeader(m_features, entry, type, macro);
	}
	// The header for a device of these features on the current context.
	static std::string BuildGlslHeader(const FeatureSupport& features, std::string_view entry, GLenum type,
		std::string_view macro);
	std::string GetShaderSource(std::string_view entry, GLenum type, std::string_view source, std::string_view macro) const;
	std::string BuildVertexShaderSource(const GSHWDrawConfig::VSSelector& sel) const;
	std::string BuildFragmentShaderSource(const GSHWDrawConfig::PSSelector& sel) const;
	static std::string GetPSMacros(const GSHWDrawConfig::PSSelector& sel);
	void BindTfxProgram(const GLProgramSelector& sel);

	static GLuint CreateSampler(uint32_t selector);
	// The depth-stencil state of TFX selector `index` (bits 0-1 depth test, 2 depth write, 3 DATE,
	// 4 DATE clearing the stencil).
	static GLDepthStencilState MakeTFXDepthStencilState(uint32_t index);

	void SetDrawOffsets(uint32_t vertex_start, uint32_t index_start, bool force);
	// The draw of the hardware draws that expand primitives in the vertex shader: the vertex start
	// reaches the shader through the draw-offset block only.
	void DrawIndexedPrimitive(uint32_t offset, uint32_t count, bool array_draw, uint32_t expand_factor);

	// Performs the texture's pending lazy clear (or invalidation). With the write framebuffer the
	// texture is attached to a framebuffer of its own and the draw framebuffer is left as it was;
	// without it the texture goes to the draw framebuffer through the state cache.
	void CommitClear(GSTexture* t, bool use_write_fbo);
	// Removes a texture being destroyed from the draw framebuffer's attachments.
	void DetachTexture(GSTexture* t);
	// Texture memory: the budget the device's textures are held to (from the host's limit, else half
	// of the memory the process may use), the bytes its live textures take (pooled ones included),
	// and the hand-back of a destroyed texture's bytes.
	uint64_t GetTextureMemoryBudget() const { return m_texture_memory_budget; }
	uint64_t GetTextureMemoryUsage() const { return m_texture_memory_usage; }
	void ReleaseTextureMemory(uint64_t bytes);
	// The budget of a host that sets no limit: half of the physical memory free now or of the
	// address space the process may still map, whichever is less; no budget when neither is known.
	static uint64_t GetDefaultTextureMemoryBudget();
	GLuint GetReadFramebuffer() const { return m_fbo_read; }

	// --- State shared by the utility and hardware draws (through the GL state cache) -----------
	void BindRenderTargets(GSTexture* rt, GSTexture* rt2, GSTexture* ds, const GSRect* scissor);
	void ApplyDepthStencilState(const GLDepthStencilState& dss);
	void SetColorMask(uint8_t mask);
	void SetBlendEnabled(bool enabled);
	void SetBlend(uint16_t eq, uint16_t src_rgb, uint16_t dst_rgb, uint16_t src_a, uint16_t dst_a);
	void BindTextureUnit(uint32_t unit, GLuint texture);
	void BindSampler0(GLuint sampler);
	void BindVAO(GLuint vao);
	void SetScissor(const GSRect& rect);
	// One quad over `dst` (pixels of a target of `size`) sampling `tex` (normalised).
	void DrawTexturedQuad(const GSRectF& tex, const GSRectF& dst, const GSSize& size);
	void StretchWithProgram(GSTexture* sTex, const GSRectF& sRect, GSTexture* dTex, const GSRectF& dRect,
		const GLProgram& program, bool alpha_blend, uint8_t mask, bool linear);
	void DrawMultiStretchRects(const MultiStretchRect* rects, uint32_t num_rects, GSTexture* dTex,
		uint32_t convert) override;
	// The convert program that serves a convert word (the colour mask is GL state here).
	static uint32_t GetConvertProgramIndex(uint32_t word);
	// The depth attachment point of this device's depth format.
	GLenum GetDepthAttachment() const
	{
		return m_features.framebuffer_fetch ? GL_DEPTH_ATTACHMENT : GL_DEPTH_STENCIL_ATTACHMENT;
	}

	// --- Hardware draw (GSDeviceOGLRenderHW.cpp) ------------------------------------------------
	// Inside the recorded scissor, the stencil of `ds` becomes 1 where the alpha of `rt` passes the
	// DATM test within `area`, and 0 elsewhere.
	void MarkDATEStencil(GSTexture* rt, GSTexture* ds, GSHWDrawConfig::DATM datm, const GSRect& area);
	// Draws the recorded indices with the barriers (or target copies) the flags ask for.
	void DrawWithBarriers(const GSHWDrawConfig& config, GSTexture* draw_rt_copy, GSTexture* draw_rt,
		GSTexture* draw_ds_copy, GSTexture* draw_ds, bool one_barrier, bool full_barrier);
	// Copies `area` of the targets into their copies and binds the copies where the shader reads.
	void CopyTargetsForBarrier(const GSHWDrawConfig& config, GSTexture* draw_rt, GSTexture* draw_rt_copy,
		GSTexture* draw_ds, GSTexture* draw_ds_copy, const GSRect& area);
	// Copies what a one-barrier draw reads: its draw area (and sample area for a hazard).
	void CopyTargetsForOneBarrier(const GSHWDrawConfig& config, GSTexture* draw_rt, GSTexture* draw_rt_copy,
		GSTexture* draw_ds, GSTexture* draw_ds_copy);

private:
	bool CheckFeatures();
	// Whether a render target or depth-stencil texture makes a complete framebuffer on its own.
	bool IsAttachable(GSTextureOGL* tex);
	void RenderImGui();
	// A frame's end for GPU timing and pipeline statistics: its queries are read and ended, then
	// the next frame's begin.
	void EndFrameQueries();
	void BeginFrameQueries();
	// Draws the open ImGui frame's draw data into the bound framebuffer of `width` x `height`
	// pixels; `top_first` for a texture target, whose first row is the top one.
	void RenderImGuiDrawData(int width, int height, bool top_first);
	void CollectPipelineStats();
	void DestroyTimestampQueries();
	void DestroyPipelineStatsQueries();
	void ApplyHWBlend(const GSHWDrawConfig::BlendState& blend, bool effective);
	void UploadVSConstants(const GSHWDrawConfig::VSConstantBuffer& cb);
	void UploadPSConstants(const GSHWDrawConfig::PSConstantBuffer& cb, bool force);
	// One draw of `count` recorded indices from `offset` (counted from the recorded index start).
	void DrawHWStep(const GSHWDrawConfig& config, uint32_t offset, uint32_t count);
	void DoMultiStretchRects(const MultiStretchRect* rects, uint32_t num_rects, const GSSize& size, uint8_t mask);
	void SetSwapInterval();
	void PresentBlackFrame();
	void DestroyResources();
	bool CreateResources();
	bool CreateBuiltinPrograms();
	bool CreateShadeBoostProgram();
	bool CreateFXAAProgram();
	bool CreateCASPrograms();
	bool CreateTextureFX();
	bool CreateImGuiProgram();

	static void DebugMessageCallback(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
		const GLchar* message, const void* userParam);

	std::unique_ptr<GLContext> m_gl_context;
	uint8_t m_caps_private = 0;
	bool m_disable_download_pbo = false;
	bool m_pipeline_stats_supported = false;
	GLProgramCache m_shader_cache;

	uint64_t m_texture_memory_budget = UINT64_MAX;
	uint64_t m_texture_memory_usage = 0;

	GLuint m_fbo = 0;
	GLuint m_fbo_read = 0;
	GLuint m_fbo_write = 0;
	GLuint m_vao = 0;
	GLuint m_expand_vao = 0;
	GLuint m_aa1_vao = 0;
	GLuint m_expand_ibo = 0;

	std::unique_ptr<GLStreamBuffer> m_vertex_stream_buffer;
	std::unique_ptr<GLStreamBuffer> m_index_stream_buffer;
	std::unique_ptr<GLStreamBuffer> m_aa1_index_buffer;
	std::unique_ptr<GLStreamBuffer> m_vertex_uniform_stream_buffer;
	std::unique_ptr<GLStreamBuffer> m_fragment_uniform_stream_buffer;
	std::unique_ptr<GLStreamBuffer> m_draw_offset_stream_buffer;
	std::unique_ptr<GLStreamBuffer> m_texture_stream_buffer;
	GLint m_uniform_buffer_alignment = 0;
	std::array<uint8_t, VS_CB_SIZE> m_vs_cb_cache = {};
	std::array<uint8_t, PS_CB_SIZE> m_ps_cb_cache = {};
	std::array<uint32_t, 4> m_draw_offsets = {};

	// GPU time: a ring of timer queries, each spanning one swap to the next.
	static constexpr uint8_t NUM_TIMESTAMP_QUERIES = 5;
	std::array<GLuint, NUM_TIMESTAMP_QUERIES> m_timestamp_queries = {};
	float m_accumulated_gpu_time = 0.0f;
	uint8_t m_read_timestamp_query = 0;
	uint8_t m_write_timestamp_query = 0;
	uint8_t m_waiting_timestamp_queries = 0;
	bool m_timestamp_query_started = false;
	// The query begun when timing is switched on spans from that moment, not from a frame's start
	// (the software driver gives it the whole time since its clock's start): its result is dropped.
	bool m_drop_next_timestamp_result = false;
	bool m_gpu_timing_enabled = false;

	// Pipeline statistics: vertex and fragment invocations, a ring of query pairs.
	std::array<std::array<GLuint, 2>, NUM_TIMESTAMP_QUERIES> m_stats_queries = {};
	std::array<uint64_t, 2> m_accumulated_stats = {};
	uint8_t m_read_stats_query = 0;
	uint8_t m_write_stats_query = 0;
	uint8_t m_waiting_stats_queries = 0;
	bool m_stats_query_started = false;
	bool m_pipeline_stats_enabled = false;
	GLenum m_draw_topology = GL_TRIANGLES;
	bool m_program_point_size = false;
	float m_line_width = 1.0f;

	std::array<GLuint, NUM_SAMPLERS> m_samplers = {};
	GLuint m_palette_ss = 0;

	struct
	{
		std::string vs;
		std::array<GLProgram, NUM_CONVERT_PROGRAMS> ps;
		GLuint ln = 0;
		GLuint pt = 0;
		GLDepthStencilState dss;
		GLDepthStencilState dss_write;
	} m_convert;

	std::array<GLProgram, static_cast<size_t>(DisplayShader::Count)> m_present;

	struct
	{
		std::array<GLProgram, 2> ps;
	} m_merge_obj;

	struct
	{
		std::array<GLProgram, 5> ps;
	} m_interlace;

	struct
	{
		GLDepthStencilState dss;
		std::array<GLProgram, 4> primid_ps;
	} m_date;

	struct
	{
		GLProgram ps;
	} m_shadeboost;

	struct
	{
		GLProgram ps;
	} m_fxaa;

	struct
	{
		GLProgram upscale_ps;
		GLProgram sharpen_ps;
	} m_cas;

	struct
	{
		GLProgram ps;
		GLuint vao = 0;
	} m_imgui;

	std::string m_shader_tfx_vgs;
	std::string m_shader_tfx_fs;
	std::array<GLDepthStencilState, NUM_TFX_DEPTH_STENCIL_STATES> m_om_dss = {};
	std::unordered_map<GLProgramSelector, GLProgram, GLProgramSelectorHash> m_programs;
};
