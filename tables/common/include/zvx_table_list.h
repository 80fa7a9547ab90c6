// Every attribute-group table of the agent, in the registration order of the
// framework's table list. A table is added with one line here; a listed table
// whose library is not linked fails the link of the agent.
//
// The framework's full order: brkr brev flev prev stbr steg stmf stfn dfeg dfmf
// dffn dsen dses dser dsea comp dfna stsf asmf asth asnd astr psst psms psmg
// psmt btop mtop.
#pragma once

#define ZVX_TABLE_LIST(X) \
  X(zvxtbrkr)             \
  X(zvxtbrev)             \
  X(zvxtflev)             \
  X(zvxtprev)             \
  X(zvxtstbr)             \
  X(zvxtsteg)             \
  X(zvxtstmf)             \
  X(zvxtstfn)             \
  X(zvxtdfeg)             \
  X(zvxtdfmf)             \
  X(zvxtdffn)             \
  X(zvxtdsen)             \
  X(zvxtdses)             \
  X(zvxtdser)             \
  X(zvxtdsea)             \
  X(zvxtcomp)             \
  X(zvxtdfna)             \
  X(zvxtstsf)             \
  X(zvxtasmf)             \
  X(zvxtasth)             \
  X(zvxtasnd)             \
  X(zvxtastr)             \
  X(zvxtpsst)             \
  X(zvxtpsms)             \
  X(zvxtpsmg)             \
  X(zvxtpsmt)             \
  X(zvxtbtop)             \
  X(zvxtmtop)
