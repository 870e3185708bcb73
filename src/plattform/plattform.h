#pragma once
// Our layers for platform interfaces this machine lacks or that need a small wrapper.
