// Hardware-draw (TFX) shaders.
//
// Placeholder: device creation reads this file, but the hardware-draw shader itself (vertex
// layout, uniform blocks, the TFX defines and the emulation they select) is not written yet.
// Until then this is the smallest source that compiles for both stages with no TFX defines.

#ifdef VERTEX_SHADER
void main()
{
	gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
}
#endif

#ifdef FRAGMENT_SHADER
layout(location = 0) out vec4 o_col0;

void main()
{
	o_col0 = vec4(0.0);
}
#endif
