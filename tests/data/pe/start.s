# The whole program of a fixture executable: nothing to do but return.
    .text
    .globl start
start:
    ret
