// Contrast-adaptive sharpening: the source read and the compute entry point of
// shaders/vulkan/cas.glsl and shaders/opengl/cas.glsl. Those declare img_src (read with texelFetch),
// img_dst (RGBA8 storage image), const0, const1, src_offset and SHARPEN_ONLY, and include this file
// after ffx_cas.h (which calls cas_load through the prototype they give).

// Source texels outside the texture repeat its edge.
vec3 cas_load(ivec2 p)
{
	const ivec2 size = textureSize(img_src, 0);
	return texelFetch(img_src, clamp(p + src_offset, ivec2(0), size - 1), 0).rgb;
}

void main()
{
	const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
	if (any(greaterThanEqual(pixel, imageSize(img_dst))))
		return;
	const vec3 colour = cas_filter(pixel, const0, const1, SHARPEN_ONLY != 0u);
	imageStore(img_dst, pixel, vec4(colour, 1.0));
}
