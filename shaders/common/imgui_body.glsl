// The on-screen UI layer: the entry points of shaders/vulkan/imgui.glsl and shaders/opengl/imgui.glsl,
// which declare the inputs, outputs and sampler used here and IMGUI_TRANSFORM (window pixels to
// clip space).

#ifdef VERTEX_SHADER
void vs_main()
{
	v_tex = a_tex;
	v_col = a_col;
	gl_Position = IMGUI_TRANSFORM(a_pos);
}
#endif

#ifdef FRAGMENT_SHADER
void ps_main()
{
	o_col0 = v_col * texture(samp0, v_tex);
}
#endif
