// Hardware-draw (TFX) vertex stage.
//
// Placeholder: device creation reads this file, but the hardware-draw shader itself (vertex
// layout, uniform blocks, the VS_* defines and the emulation they select) is not written yet.
// Until then this is the smallest source that compiles with every VS_* define.

void vs_main()
{
	gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
}
