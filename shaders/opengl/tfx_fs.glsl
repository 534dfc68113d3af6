// Hardware-draw (TFX) fragment stage.
//
// Placeholder: device creation reads this file, but the hardware-draw shader itself (uniform
// blocks, textures, the PS_* defines and the emulation they select) is not written yet. Until then
// this is the smallest source that compiles with every PS_* define.

layout(location = 0) out vec4 o_col0;

void ps_main()
{
	o_col0 = vec4(0.0);
}
