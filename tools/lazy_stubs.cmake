# cmake -DNM=nm -DOBJECTS_FILE=list -DMODULE=file.so -DID=name -DOUTPUT=stubs.S -P lazy_stubs.cmake
# Writes x86-64 entry points for every function the objects listed in
# OBJECTS_FILE define. Each jumps through a table filled on its first call by
# imagebatch_lazy_resolve (platform/lazy_module.cpp), which loads MODULE, so
# a program linked with these stubs instead of the objects loads the module's
# libraries only when one of its functions is first called.
file(STRINGS "${OBJECTS_FILE}" objects)
execute_process(COMMAND "${NM}" --defined-only --extern-only -P ${objects}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${objects}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(symbols)
foreach(line IN LISTS lines)
  # "name type value size": functions only; inline ones (W) every user has.
  if(line MATCHES "^([^ ]+) T ")
    list(APPEND symbols "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES symbols)
list(SORT symbols)
list(LENGTH symbols count)

set(t "lazy_table_${ID}")
set(d "lazy_module_${ID}")
set(out "# Made by the build from the objects of ${MODULE}.\n\t.text\n")
set(index 0)
foreach(symbol IN LISTS symbols)
  math(EXPR offset "${index} * 8")
  string(APPEND out "\t.globl ${symbol}\n\t.type ${symbol}, @function\n${symbol}:\n"
    "\tmovq ${t}+${offset}(%rip), %r11\n\ttestq %r11, %r11\n\tjz 1f\n\tjmp *%r11\n"
    "1:\tmovl $${index}, %r11d\n\tjmp .Lresolve\n\t.size ${symbol}, .-${symbol}\n")
  math(EXPR index "${index} + 1")
endforeach()
# Keeps the argument registers (rax holds the vector count of a variadic
# call) while the module is loaded, then enters the function as if called.
string(APPEND out ".Lresolve:\n\tpushq %rbp\n\tmovq %rsp, %rbp\n\tsubq $192, %rsp\n"
  "\tmovq %rdi, 0(%rsp)\n\tmovq %rsi, 8(%rsp)\n\tmovq %rdx, 16(%rsp)\n\tmovq %rcx, 24(%rsp)\n"
  "\tmovq %r8, 32(%rsp)\n\tmovq %r9, 40(%rsp)\n\tmovq %rax, 48(%rsp)\n")
foreach(k RANGE 7)
  math(EXPR offset "64 + ${k} * 16")
  string(APPEND out "\tmovaps %xmm${k}, ${offset}(%rsp)\n")
endforeach()
string(APPEND out "\tleaq ${d}(%rip), %rdi\n\tmovq %r11, %rsi\n\tcall imagebatch_lazy_resolve@PLT\n\tmovq %rax, %r11\n")
foreach(k RANGE 7)
  math(EXPR offset "64 + ${k} * 16")
  string(APPEND out "\tmovaps ${offset}(%rsp), %xmm${k}\n")
endforeach()
string(APPEND out "\tmovq 0(%rsp), %rdi\n\tmovq 8(%rsp), %rsi\n\tmovq 16(%rsp), %rdx\n\tmovq 24(%rsp), %rcx\n"
  "\tmovq 32(%rsp), %r8\n\tmovq 40(%rsp), %r9\n\tmovq 48(%rsp), %rax\n\tleave\n\tjmp *%r11\n")

# The module's description, as struct LazyModule reads it.
string(APPEND out "\t.section .rodata.str1.1,\"aMS\",@progbits,1\n.Lfile:\t.asciz \"${MODULE}\"\n")
set(index 0)
foreach(symbol IN LISTS symbols)
  string(APPEND out ".Lname${index}:\t.asciz \"${symbol}\"\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND out "\t.section .data.rel.ro.local,\"aw\"\n\t.p2align 3\n.Lnames:\n")
set(index 0)
foreach(symbol IN LISTS symbols)
  string(APPEND out "\t.quad .Lname${index}\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND out "${d}:\n\t.quad .Lfile\n\t.quad ${count}\n\t.quad ${t}\n\t.quad .Lnames\n")
math(EXPR size "${count} * 8")
string(APPEND out "\t.local ${t}\n\t.comm ${t}, ${size}, 8\n\t.section .note.GNU-stack,\"\",@progbits\n")

file(WRITE "${OUTPUT}.tmp" "${out}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
