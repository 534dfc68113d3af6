// The lazy clears of the OpenGL device's textures, and their removal from the draw framebuffer.
#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"
#include "core/GS/Renderers/OpenGL/GSTextureOGL.h"

#include <array>
#include <bit>

// Carries out a clear that a texture so far only has on record, or drops its old contents, and
// keeps the GLState cache in step with the attachments of m_fbo. CommitClear attaches the texture
// either to m_fbo, recording that in GLState, or to m_fbo_write, which leaves the recorded
// attachments alone. It then marks the texture Dirty, so a second call returns at once.
// DetachTexture takes a texture out of m_fbo and out of GLState together.
void GSDeviceOGL::CommitClear(GSTexture* t, bool use_write_fbo)
{
	if (!t || (!t->IsDepthStencil() && !t->IsRenderTarget()) || t->GetState() == GSTexture::State::Dirty)
		return;

	GSTextureOGL* const tex = static_cast<GSTextureOGL*>(t);
	const bool is_ds = tex->IsDepthStencil();
	const GLenum depth_attachment = GetDepthAttachment();

	if (use_write_fbo)
	{
		glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_fbo_write);
		glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, is_ds ? 0 : tex->GetID(), 0);
		glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, depth_attachment, GL_TEXTURE_2D, is_ds ? tex->GetID() : 0, 0);
	}
	else
	{
		if (GLState::draw_fbo != m_fbo)
		{
			GLState::draw_fbo = m_fbo;
			glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_fbo);
		}
		if (is_ds)
		{
			// GL limits clears to the area that all attachments share. With a 512 wide colour
			// texture still attached, a 640 wide depth texture would be cleared in its first 512
			// columns only.
			if (GLState::rt && GLState::rt->GetSize() != tex->GetSize())
			{
				GLState::rt = nullptr;
				glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
			}
			if (GLState::ds != tex)
			{
				GLState::ds = tex;
				glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, depth_attachment, GL_TEXTURE_2D, tex->GetID(), 0);
			}
		}
		else
		{
			if (GLState::ds && GLState::ds->GetSize() != tex->GetSize())
			{
				GLState::ds = nullptr;
				glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, depth_attachment, GL_TEXTURE_2D, 0, 0);
			}
			if (GLState::rt != tex)
			{
				GLState::rt = tex;
				glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex->GetID(), 0);
			}
		}
	}

	if (tex->GetState() == GSTexture::State::Cleared)
	{
		// glClearBuffer obeys the scissor and the write masks, so the scissor goes off for the
		// clear, and closed masks are opened and then put back. GLState keeps the old masks
		// throughout.
		glDisable(GL_SCISSOR_TEST);
		if (is_ds)
		{
			const float depth = tex->GetClearDepth();
			if (!GLState::depth_mask)
				glDepthMask(GL_TRUE);
			glClearBufferfv(GL_DEPTH, 0, &depth);
			if (!GLState::depth_mask)
				glDepthMask(GL_FALSE);
		}
		else
		{
			const uint8_t old_mask = GLState::wrgba;
			if (old_mask != 0xF)
				glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

			const uint32_t value = tex->GetClearValue();
			if (tex->IsIntegerFormat())
			{
				// Integer targets take the clear value itself, not a normalised colour.
				if (tex->IsUnsignedFormat())
				{
					const std::array<GLuint, 4> c = {value, 0, 0, 0};
					glClearBufferuiv(GL_COLOR, 0, c.data());
				}
				else
				{
					const std::array<GLint, 4> c = {static_cast<GLint>(value), 0, 0, 0};
					glClearBufferiv(GL_COLOR, 0, c.data());
				}
			}
			else if (tex->GetFormat() == GSTexture::Format::DepthColor)
			{
				// The clear value holds the bits of a float here: 0x3F800000 clears to 1.0.
				const std::array<float, 4> c = {std::bit_cast<float>(value), 0.0f, 0.0f, 0.0f};
				glClearBufferfv(GL_COLOR, 0, c.data());
			}
			else
			{
				// Red sits in the lowest byte: 0xFF000080 gives red 128 / 255, about 0.502, green
				// and blue 0, alpha 1.
				const std::array<float, 4> c = {static_cast<float>(value & 0xFF) / 255.0f,
					static_cast<float>((value >> 8) & 0xFF) / 255.0f, static_cast<float>((value >> 16) & 0xFF) / 255.0f,
					static_cast<float>(value >> 24) / 255.0f};
				glClearBufferfv(GL_COLOR, 0, c.data());
			}

			if (old_mask != 0xF)
				glColorMaski(0, (old_mask & 1) != 0, (old_mask & 2) != 0, (old_mask & 4) != 0, (old_mask & 8) != 0);
		}
		glEnable(GL_SCISSOR_TEST);
	}
	else if (GLLoader::IsAtLeast(4, 3))
	{
		const GLenum attachment = is_ds ? GL_DEPTH_STENCIL_ATTACHMENT : GL_COLOR_ATTACHMENT0;
		glInvalidateFramebuffer(GL_DRAW_FRAMEBUFFER, 1, &attachment);
	}

	tex->SetState(GSTexture::State::Dirty);

	if (use_write_fbo)
	{
		glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, is_ds ? depth_attachment : GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
		glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLState::draw_fbo);
	}
}

// A pointer left in GLState after its texture is gone could equal that of a new texture at the
// same address, and BindRenderTargets would then skip the attach.
void GSDeviceOGL::DetachTexture(GSTexture* t)
{
	if (GLState::rt != t && GLState::rt2 != t && GLState::ds != t)
		return;

	// glFramebufferTexture2D edits whichever framebuffer is bound, and the recorded attachments
	// are those of m_fbo.
	if (GLState::draw_fbo != m_fbo)
	{
		GLState::draw_fbo = m_fbo;
		glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_fbo);
	}
	if (GLState::rt == t)
	{
		glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
		GLState::rt = nullptr;
	}
	if (GLState::rt2 == t)
	{
		glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, 0, 0);
		GLState::rt2 = nullptr;
	}
	if (GLState::ds == t)
	{
		glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GetDepthAttachment(), GL_TEXTURE_2D, 0, 0);
		GLState::ds = nullptr;
	}
}
