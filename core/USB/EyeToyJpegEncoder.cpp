// The camera's JPEG frame encoder on libjpeg. A fatal library error returns to the encoder through
// a jump buffer set before the library is entered; no object with a destructor lives in between.

#include "core/USB/EyeToyJpegEncoder.h"

#include "common/Console.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace usb_eyetoy
{
	namespace
	{
		// The smallest buffer the destination starts from, so that doubling always makes room.
		constexpr size_t JPEG_ENC_MIN_BUFFER = 4096;

		// libjpeg holds only a pointer to err. Since err is the first member, JpegEncErrorExit can
		// cast that pointer back to the whole struct and reach jbuf, so err must stay first.
		struct JpegEncErrorHandler
		{
			jpeg_error_mgr err;
			std::jmp_buf jbuf;
		};

		// Replaces libjpeg's default handler, which ends the process. The library expects this
		// callback not to return, so it logs the message and jumps to the setjmp in JpegEncRun,
		// which then returns false.
		[[noreturn]] void JpegEncErrorExit(j_common_ptr cinfo)
		{
			JpegEncErrorHandler* handler = reinterpret_cast<JpegEncErrorHandler*>(cinfo->err);
			char message[JMSG_LENGTH_MAX];
			handler->err.format_message(cinfo, message);
			Console::ErrorFmt("libjpeg fatal error: {}", message);
			std::longjmp(handler->jbuf, 1);
		}

		// Follows the same layout rule as the error handler: mgr comes first, so the callbacks can
		// cast cinfo->dest back and find the vector they fill.
		struct JpegEncDestination
		{
			jpeg_destination_mgr mgr;
			std::vector<uint8_t>* out;
		};

		// Runs inside jpeg_start_compress and offers the vector's whole current size as free
		// space, overwriting old contents from the start.
		void JpegEncDestInit(j_compress_ptr cinfo)
		{
			JpegEncDestination* dst = reinterpret_cast<JpegEncDestination*>(cinfo->dest);
			dst->mgr.next_output_byte = dst->out->data();
			dst->mgr.free_in_buffer = dst->out->size();
		}

		// libjpeg calls this when the buffer is completely full, so all old_size bytes are kept as
		// output. The resize may move the storage, hence the new pointer: 4096 bytes become 8192,
		// and writing goes on at offset 4096 with 4096 bytes free.
		boolean JpegEncDestEmpty(j_compress_ptr cinfo)
		{
			JpegEncDestination* dst = reinterpret_cast<JpegEncDestination*>(cinfo->dest);
			const size_t old_size = dst->out->size();
			dst->out->resize(old_size * 2);
			dst->mgr.next_output_byte = dst->out->data() + old_size;
			dst->mgr.free_in_buffer = dst->out->size() - old_size;
			return TRUE;
		}

		// Runs inside jpeg_finish_compress and cuts off the unused tail: 8192 bytes with 3000
		// still free leave a 5192-byte image.
		void JpegEncDestTerm(j_compress_ptr cinfo)
		{
			JpegEncDestination* dst = reinterpret_cast<JpegEncDestination*>(cinfo->dest);
			dst->out->resize(dst->out->size() - dst->mgr.free_in_buffer);
		}

		bool JpegEncRun(jpeg_compress_struct* cinfo, JpegEncErrorHandler* handler, const uint8_t* pixels, int width,
			int height, int quality)
		{
			// The direct call yields 0. After a jump from JpegEncErrorExit it yields 1, and the
			// cleanup of cinfo is left to EncodeJpeg.
			if (setjmp(handler->jbuf))
				return false;

			cinfo->image_width = static_cast<JDIMENSION>(width);
			cinfo->image_height = static_cast<JDIMENSION>(height);
			cinfo->input_components = 3;
			cinfo->in_color_space = JCS_RGB;
			// The defaults depend on in_color_space, so that is set first. They also overwrite
			// quality and sampling, so those must be set afterwards.
			jpeg_set_defaults(cinfo);
			jpeg_set_quality(cinfo, quality, TRUE);
			// Chroma is halved horizontally only: each 16 x 8 pixel area gives two luminance
			// blocks and one block for each chroma component.
			cinfo->comp_info[0].h_samp_factor = 2;
			cinfo->comp_info[0].v_samp_factor = 1;
			for (int c = 1; c < cinfo->num_components; c++)
			{
				cinfo->comp_info[c].h_samp_factor = 1;
				cinfo->comp_info[c].v_samp_factor = 1;
			}
			jpeg_start_compress(cinfo, TRUE);

			const size_t stride = static_cast<size_t>(width) * 3;
			for (int y = 0; y < height; y++)
			{
				// libjpeg takes rows through non-const pointers but only reads them.
				JSAMPROW row = const_cast<JSAMPROW>(pixels + static_cast<size_t>(y) * stride);
				if (jpeg_write_scanlines(cinfo, &row, 1) != 1)
				{
					Console::ErrorFmt("jpeg_write_scanlines() failed at row {}", y);
					return false;
				}
			}
			jpeg_finish_compress(cinfo);
			return true;
		}
	} // namespace

	bool EncodeJpeg(std::vector<uint8_t>* out, const uint8_t* pixels, int width, int height, int quality)
	{
		jpeg_compress_struct cinfo = {};
		JpegEncErrorHandler handler = {};
		cinfo.err = jpeg_std_error(&handler.err);
		handler.err.error_exit = JpegEncErrorExit;
		jpeg_create_compress(&cinfo);

		if (out->size() < JPEG_ENC_MIN_BUFFER)
			out->resize(JPEG_ENC_MIN_BUFFER);
		JpegEncDestination dest = {};
		dest.out = out;
		dest.mgr.init_destination = JpegEncDestInit;
		dest.mgr.empty_output_buffer = JpegEncDestEmpty;
		dest.mgr.term_destination = JpegEncDestTerm;
		cinfo.dest = &dest.mgr;

		// Success and failure both pass through the destroy call below, which frees what libjpeg
		// allocated. After a failure the vector is emptied, so no partial image is left in it.
		const bool ok = JpegEncRun(&cinfo, &handler, pixels, width, height, quality);
		jpeg_destroy_compress(&cinfo);
		if (!ok)
			out->clear();
		return ok;
	}
} // namespace usb_eyetoy
