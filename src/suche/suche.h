#pragma once
// The quality search: sample patches and the lowest JPEG quality that meets the score targets.
