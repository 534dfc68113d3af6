// JumpBuffer::Set and JumpBuffer::Jump, Microsoft x64 convention: the buffer in RCX, the value in
// EDX. Field offsets are checked against JumpBuffer.h there.

	.text
	.globl JumpBuffer_Set
	.type JumpBuffer_Set, @function
	.p2align 4
JumpBuffer_Set:
	.cfi_startproc
	movq (%rsp), %rax
	movq %rax, 0(%rcx)
	movq %rbx, 8(%rcx)
	leaq 8(%rsp), %rax
	movq %rax, 16(%rcx)
	movq %rbp, 24(%rcx)
	movq %rsi, 32(%rcx)
	movq %rdi, 40(%rcx)
	movq %r12, 48(%rcx)
	movq %r13, 56(%rcx)
	movq %r14, 64(%rcx)
	movq %r15, 72(%rcx)
	movaps %xmm6, 80(%rcx)
	movaps %xmm7, 96(%rcx)
	movaps %xmm8, 112(%rcx)
	movaps %xmm9, 128(%rcx)
	movaps %xmm10, 144(%rcx)
	movaps %xmm11, 160(%rcx)
	movaps %xmm12, 176(%rcx)
	movaps %xmm13, 192(%rcx)
	movaps %xmm14, 208(%rcx)
	movaps %xmm15, 224(%rcx)
	xorl %eax, %eax
	ret
	.cfi_endproc
	.size JumpBuffer_Set, .-JumpBuffer_Set

	.globl JumpBuffer_Jump
	.type JumpBuffer_Jump, @function
	.p2align 4
JumpBuffer_Jump:
	.cfi_startproc
#if defined(__SANITIZE_ADDRESS__) || defined(GSR_SANITIZE_ADDRESS)
	// The frames being abandoned keep their redzones poisoned; the sanitizer clears them as it
	// does for the standard long jump.
	pushq %rcx
	pushq %rdx
	subq $8, %rsp
	call __asan_handle_no_return
	addq $8, %rsp
	popq %rdx
	popq %rcx
#endif
	movl %edx, %eax
	movq 8(%rcx), %rbx
	movq 16(%rcx), %rsp
	movq 24(%rcx), %rbp
	movq 32(%rcx), %rsi
	movq 40(%rcx), %rdi
	movq 48(%rcx), %r12
	movq 56(%rcx), %r13
	movq 64(%rcx), %r14
	movq 72(%rcx), %r15
	movaps 80(%rcx), %xmm6
	movaps 96(%rcx), %xmm7
	movaps 112(%rcx), %xmm8
	movaps 128(%rcx), %xmm9
	movaps 144(%rcx), %xmm10
	movaps 160(%rcx), %xmm11
	movaps 176(%rcx), %xmm12
	movaps 192(%rcx), %xmm13
	movaps 208(%rcx), %xmm14
	movaps 224(%rcx), %xmm15
	jmpq *0(%rcx)
	.cfi_endproc
	.size JumpBuffer_Jump, .-JumpBuffer_Jump

	.section .note.GNU-stack,"",@progbits
