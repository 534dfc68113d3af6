// Display merge: the fragment entry points of shaders/vulkan/merge.glsl and shaders/opengl/merge.glsl,
// which declare v_tex, o_col0, samp0 and BGColor.
#ifdef ps_main0
void ps_main0()
{
	const vec4 c = texture(samp0, v_tex);
	o_col0 = vec4(c.rgb, min(c.a * (255.0 / 128.0), 1.0));
}
#endif

#ifdef ps_main1
void ps_main1()
{
	const vec4 c = texture(samp0, v_tex);
	o_col0 = vec4(c.rgb, BGColor.a);
}
#endif
